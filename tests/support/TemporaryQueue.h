/*
 * Creates a raw CUPS queue through lpadmin on construction and deletes it in remove() or, at the
 * latest, on destruction.
 */
#pragma once

#include "support/CupsCapture.h"

namespace kalvo::test {

// A queue that exists for one test only.
class TemporaryQueue
{
public:
    TemporaryQueue(const QString& name, bool accepting, const QStringList& options = {})
        : m_name(name)
    {
        QStringList args{QStringLiteral("-p"), name,
                         QStringLiteral("-v"), QStringLiteral("capture:/") + name.toLower(),
                         QStringLiteral("-m"), QStringLiteral("raw")};
        for (const QString& option : options) {
            args << QStringLiteral("-o") << option;
        }
        if (accepting) {
            // Index 2 is right after -p and the name: there -E enables the queue and accepts jobs,
            // while before -p it would ask for encryption.
            args.insert(2, QStringLiteral("-E"));
        }
        run(QStringLiteral("lpadmin"), args, &m_created);
    }
    ~TemporaryQueue() { remove(); }
    TemporaryQueue(const TemporaryQueue&) = delete;
    TemporaryQueue& operator=(const TemporaryQueue&) = delete;
    bool created() const { return m_created; }
    void remove()
    {
        if (m_created) {
            run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), m_name});
            // Makes a repeated call, such as the destructor's after an early remove(), do nothing.
            m_created = false;
        }
    }

private:
    QString m_name;
    bool m_created = false;
};

} // namespace kalvo::test
