#pragma once

// A program folder made for one test: config.db from the real schema, a logo, a template.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

namespace kalvo::test {

inline QString sourceFile(const QString& relative)
{
    return QDir(qEnvironmentVariable("KALVO_SOURCE_DIR")).filePath(relative);
}

// Runs SQL on a file with SQLite directly, as another program would; creates the file.
inline void sqliteExec(const QString& file, const QString& sql)
{
    sqlite3* db = nullptr;
    QVERIFY2(sqlite3_open(QFile::encodeName(file).constData(), &db) == SQLITE_OK, "open");
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    const QByteArray message = error ? QByteArray(error) : QByteArray();
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, message.constData());
}

// One value read back with SQLite directly, as text ("<null>" for null).
inline QString sqliteValue(const QString& file, const QString& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    QString result = QStringLiteral("<error>");
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW)
            result =
                sqlite3_column_type(s, 0) == SQLITE_NULL
                    ? QStringLiteral("<null>")
                    : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        else if (rc == SQLITE_DONE)
            result = QStringLiteral("<none>");
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return result;
}

inline QString configSchema()
{
    QFile file(sourceFile(QStringLiteral("resources/config.sql")));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read resources/config.sql");
    return QString::fromUtf8(file.readAll());
}

class ProgramFolderFixture
{
public:
    ProgramFolderFixture() { QVERIFY(m_dir.isValid()); }

    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    QString configDb() const { return file(QStringLiteral("config.db")); }

    // config.db with the real schema and one configuration row. The default port is one
    // where nothing listens, so a test that needs no server never reaches one by chance.
    void writeConfig(const QString& server = QStringLiteral("127.0.0.1"), int port = 1,
                     const QString& database = QStringLiteral("sales"),
                     const QString& username = QStringLiteral("kalvo"),
                     const QString& password = QStringLiteral("secret"))
    {
        sqliteExec(configDb(), configSchema());
        sqliteExec(configDb(), QStringLiteral("insert into config (server, port, username, "
                                              "password, database, check_order_interval) "
                                              "values (%1, %2, %3, %4, %5, 5)")
                                   .arg(quoted(server))
                                   .arg(port)
                                   .arg(quoted(username), quoted(password), quoted(database)));
    }

    void addPrinter(const QString& name, const QString& itemTypeIds = QString())
    {
        sqliteExec(configDb(),
                   QStringLiteral("insert into printer (printer_name, item_type_ids) values "
                                  "(%1, %2)")
                       .arg(quoted(name),
                            itemTypeIds.isNull() ? QStringLiteral("null") : quoted(itemTypeIds)));
    }

    static QString quoted(QString text)
    {
        return u'\'' + text.replace(u'\'', QStringLiteral("''")) + u'\'';
    }

    // The installed template, writable; a script that keeps the engine busy for scriptMs
    // milliseconds is put before its page when scriptMs is above 0, so that a ticket waits
    // that long for the render worker.
    void writeTemplate(int scriptMs = 0)
    {
        QFile source(sourceFile(QStringLiteral("resources/KitchenOrder.fr3")));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray text = source.readAll();
        // Without its page's line the script would go nowhere, and the ticket not wait.
        QVERIFY(scriptMs <= 0 || text.contains("  <page "));
        if (scriptMs > 0)
            text.replace("  <page ",
                         QStringLiteral("  <script>var t = Date.now(); while (Date.now() - t "
                                        "&lt; %1) {}</script>\n  <page ")
                             .arg(scriptMs)
                             .toUtf8());
        QFile target(file(QStringLiteral("KitchenOrder.fr3")));
        QVERIFY(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(target.write(text), text.size());
    }

    void writeLogo()
    {
        QImage logo(40, 30, QImage::Format_RGB32);
        logo.fill(Qt::darkBlue);
        QVERIFY(logo.save(file(QStringLiteral("Logo.jpg")), "JPG"));
    }

private:
    QTemporaryDir m_dir;
};

} // namespace kalvo::test
