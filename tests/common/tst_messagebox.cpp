// The one way the program shows a message box: the real box each kind gets (icon, buttons,
// what a button or Escape answers), a box opened without waiting, and the test hook that
// stands in for all of them.

#include "common/ui/MessageBox.h"
#include "support/BoxRecorder.h"
#include "support/ModalDriver.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

using namespace kalvo;
using namespace kalvo::test;
using namespace Qt::StringLiterals;

namespace {

// Asks for a box of the kind, as a caller of MessageBox would, and says what it answered.
MessageBox::Answer showKind(MessageBox::Kind kind, QWidget* parent)
{
    switch (kind) {
    case MessageBox::Kind::Error:
        MessageBox::error(parent, u"Open Report"_s, u"the text"_s);
        return MessageBox::Answer::Ok;
    case MessageBox::Kind::Warning:
        MessageBox::warning(parent, u"Open Report"_s, u"the text"_s);
        return MessageBox::Answer::Ok;
    case MessageBox::Kind::Information:
        MessageBox::information(parent, u"Open Report"_s, u"the text"_s);
        return MessageBox::Answer::Ok;
    case MessageBox::Kind::Confirmation:
        return MessageBox::confirm(parent, u"the text"_s) ? MessageBox::Answer::Yes
                                                          : MessageBox::Answer::No;
    case MessageBox::Kind::Question:
        return MessageBox::ask(parent, u"Open Report"_s, u"the text"_s);
    }
    return MessageBox::Answer::Cancel;
}

} // namespace

class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    // Each kind is a real box with its icon and buttons; the button pressed (or Escape, as
    // -1) is the answer.
    void realBoxes_data()
    {
        QTest::addColumn<MessageBox::Kind>("kind");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("press"); // a standard button, or -1 for Escape
        QTest::addColumn<MessageBox::Answer>("answer");
        using K = MessageBox::Kind;
        using A = MessageBox::Answer;
        const int ok = QMessageBox::Ok;
        const int yesNo = QMessageBox::Yes | QMessageBox::No;
        const int yesNoCancel = yesNo | QMessageBox::Cancel;
        QTest::newRow("error") << K::Error << int(QMessageBox::Critical) << ok << ok << A::Ok;
        QTest::newRow("warning") << K::Warning << int(QMessageBox::Warning) << ok << ok << A::Ok;
        QTest::newRow("information")
            << K::Information << int(QMessageBox::Information) << ok << ok << A::Ok;
        QTest::newRow("confirmation, No") << K::Confirmation << int(QMessageBox::Question) << yesNo
                                          << int(QMessageBox::No) << A::No;
        QTest::newRow("confirmation, Escape")
            << K::Confirmation << int(QMessageBox::Question) << yesNo << -1 << A::No;
        QTest::newRow("question, Yes") << K::Question << int(QMessageBox::Question) << yesNoCancel
                                       << int(QMessageBox::Yes) << A::Yes;
        QTest::newRow("question, No") << K::Question << int(QMessageBox::Question) << yesNoCancel
                                      << int(QMessageBox::No) << A::No;
        QTest::newRow("question, Cancel") << K::Question << int(QMessageBox::Question)
                                          << yesNoCancel << int(QMessageBox::Cancel) << A::Cancel;
        QTest::newRow("question, Escape")
            << K::Question << int(QMessageBox::Question) << yesNoCancel << -1 << A::Cancel;
    }
    void realBoxes()
    {
        QFETCH(MessageBox::Kind, kind);
        QFETCH(int, icon);
        QFETCH(int, buttons);
        QFETCH(int, press);
        QFETCH(MessageBox::Answer, answer);
        QWidget parent;
        parent.show();
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        int seenButtons = 0;
        QString title;
        QString text;
        const auto shown = whenModal<QMessageBox>([&](QMessageBox* box) {
            seenIcon = box->icon();
            seenButtons = int(box->standardButtons());
            title = box->windowTitle();
            text = box->text();
            if (press < 0)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(QMessageBox::StandardButton(press))->click();
        });
        QCOMPARE(showKind(kind, &parent), answer);
        QVERIFY(*shown);
        QCOMPARE(int(seenIcon), icon);
        QCOMPARE(seenButtons, buttons);
        QCOMPARE(text, u"the text"_s);
        if (kind != MessageBox::Kind::Confirmation)
            QCOMPARE(title, u"Open Report"_s);
    }

    // The hook sees every kind, titled and worded as asked, instead of a box; what it
    // answers is the answer. A question answered with anything but Yes or No is cancelled.
    void hookSeesEveryBox_data()
    {
        QTest::addColumn<MessageBox::Kind>("kind");
        QTest::addColumn<MessageBox::Answer>("given");
        QTest::addColumn<MessageBox::Answer>("answer");
        using K = MessageBox::Kind;
        using A = MessageBox::Answer;
        QTest::newRow("error") << K::Error << A::Ok << A::Ok;
        QTest::newRow("warning") << K::Warning << A::Ok << A::Ok;
        QTest::newRow("information") << K::Information << A::Ok << A::Ok;
        QTest::newRow("confirmation") << K::Confirmation << A::Yes << A::Yes;
        QTest::newRow("question, No") << K::Question << A::No << A::No;
        QTest::newRow("question, Ok") << K::Question << A::Ok << A::Cancel;
    }
    void hookSeesEveryBox()
    {
        QFETCH(MessageBox::Kind, kind);
        QFETCH(MessageBox::Answer, given);
        QFETCH(MessageBox::Answer, answer);
        BoxRecorder boxes(given);
        QCOMPARE(showKind(kind, nullptr), answer);
        QCOMPARE(boxes.requests.size(), size_t(1));
        QCOMPARE(boxes.requests[0].kind, kind);
        QCOMPARE(boxes.requests[0].text, u"the text"_s);
        if (kind != MessageBox::Kind::Confirmation)
            QCOMPARE(boxes.requests[0].title, u"Open Report"_s);
    }

    // A box that is opened returns at once, shown over its parent, and goes when it is
    // closed; under the hook nothing opens and the hook has seen it.
    void openedBoxReturnsAtOnce()
    {
        QWidget parent;
        parent.show();
        QPointer<QMessageBox> box =
            MessageBox::open(&parent, MessageBox::Kind::Information, u"Check"_s, u"No errors."_s);
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->parentWidget(), &parent);
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->windowTitle(), u"Check"_s);
        QCOMPARE(box->text(), u"No errors."_s);
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(box.isNull());

        BoxRecorder boxes;
        QVERIFY(!MessageBox::open(&parent, MessageBox::Kind::Warning, u"Preview"_s, u"x"_s));
        QCOMPARE(boxes.requests.size(), size_t(1));
        QCOMPARE(boxes.requests[0].kind, MessageBox::Kind::Warning);
        QCOMPARE(boxes.requests[0].title, u"Preview"_s);
        QVERIFY(parent.findChildren<QMessageBox*>().isEmpty());
    }
};

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
