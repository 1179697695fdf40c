// A fresh installation set up by an operator from the dialogs alone: config.db starts with
// empty tables; Database Setup and Print Setting (Add Printer, the item type picker) make the
// service print a ticket, with the poll interval at its default and no Connect click. The
// main window runs in this process, as the program runs it, so that the test can answer the
// dialogs as the operator would.

#include "PgTestServer.h"
#include "config/ui/ConnectionForm.h"
#include "dispatch/SalesFixture.h"
#include "routing/ui/AddPrinterForm.h"
#include "routing/ui/PrintSettingForm.h"
#include "routing/ui/SelectItemTypeForm.h"
#include "shell/MainForm.h"
#include "support/BoxRecorder.h"
#include "support/CupsJobs.h"
#include "support/MainWindowParts.h"
#include "support/ModalDriver.h"
#include "support/ProgramFolder.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

using namespace kalvo;
using namespace kalvo::test;

class TestSetupFromDialogs : public QObject
{
    Q_OBJECT

private slots:
    void operatorSetsUpAFreshInstallation()
    {
        if (!cupsFixtureRunning())
            QFAIL("The CUPS fixture is not running: run the tests through scripts/test.sh.");
        PgTestServer server;
        const QString db = server.createDatabase(QStringLiteral("e2e_setup"));
        SalesFixture sales(server, db);
        server.exec(db, QStringLiteral("insert into item_type values (1, 'Makanan'), "
                                       "(2, 'Minuman')"));

        ProgramFolderFixture folder;
        sqliteExec(folder.configDb(), configSchema());
        folder.writeLogo();
        QVERIFY(QFile::copy(sourceFile(QStringLiteral("resources/KitchenOrder.fr3")),
                            folder.file(QStringLiteral("KitchenOrder.fr3"))));

        BoxRecorder boxes;
        // As main() makes it, in the test's program folder.
        TfrmMain window({folder.path(), {}, {}, QStringLiteral("-")});
        window.FormCreate();
        window.show();
        // Nothing to connect with yet; the timer runs all the same.
        QTRY_VERIFY_WITH_TIMEOUT(!partsOf(window).conMain().connecting(), 30000);
        QVERIFY(!partsOf(window).conMain().connected());
        QVERIFY(partsOf(window).Timer1()->isActive());
        QCOMPARE(partsOf(window).Timer1()->interval(), 5000);

        // File -> Database Setup: the connection, typed into the empty editors.
        whenModal<config::TfrmConnection>([&](config::TfrmConnection* d) {
            QTest::keyClicks(d->editServer, server.host);
            QTest::keyClicks(d->editPort, QString::number(server.port));
            QTest::keyClicks(d->editUser, server.user);
            QTest::keyClicks(d->editPassword, server.password);
            QTest::keyClicks(d->editDatabase, db);
            click(d->btnOK);
        });
        partsOf(window).DatabaseSetup1()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(partsOf(window).conMain().connected(), 30000);
        QCOMPARE(partsOf(window).lblDBStatus()->text(), QStringLiteral("Connected"));
        QCOMPARE(partsOf(window).lblNumOfPrinters()->text(), QStringLiteral("0"));

        // File -> Print Setting: add the kitchen printer and give it the food.
        whenModal<routing::TfrmPrintSetting>([&](routing::TfrmPrintSetting* d) {
            whenModal<routing::TfrmAddPrinter>([](routing::TfrmAddPrinter* a) {
                a->cboPrinter->setFocus();
                // Down the list from nothing picked to "Kitchen", as the keyboard would.
                const int kitchen = a->cboPrinter->findText(QStringLiteral("Kitchen"));
                QVERIFY(kitchen >= 0);
                for (int i = 0; i <= kitchen; ++i)
                    QTest::keyClick(a->cboPrinter, Qt::Key_Down);
                QCOMPARE(a->cboPrinter->currentText(), QStringLiteral("Kitchen"));
                click(a->btnOK);
            });
            click(d->btnAdd);
            whenModal<routing::TfrmSelectItemType>([](routing::TfrmSelectItemType* p) {
                // Makanan is the first row, where the picker opens.
                QTest::keyClick(p->cxGrid1, Qt::Key_Space);
                click(p->btnOK);
            });
            click(d->cxButton1);
            QCOMPARE(d->cxGrid2->model()->rowCount(), 1);
            click(d->btnOK);
        });
        partsOf(window).PrintSetting1()->trigger();
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select printer_name || ':' || item_type_ids from "
                                            "printer")),
                 QStringLiteral("Kitchen:1"));
        QTRY_COMPARE_WITH_TIMEOUT(partsOf(window).lblNumOfPrinters()->text(), QStringLiteral("1"),
                                  30000);
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select count(*) from config")),
                 QStringLiteral("1"));
        QVERIFY(partsOf(window).Timer1()->isActive());
        QCOMPARE(partsOf(window).Timer1()->interval(), 5000);

        // An order arrives: the food goes to the kitchen, the drink to nobody, within a few
        // polls of the default interval.
        const int since = lastJobId();
        sales.invoice(701, QStringLiteral("INV-701"), QStringLiteral("12"));
        sales.line(701, 1, QStringLiteral("Nasi Campur"), 1, 2, QStringLiteral("no peanuts"));
        sales.line(701, 2, QStringLiteral("Teh Manis"), 2);
        QTRY_COMPARE_WITH_TIMEOUT(sales.marked(), QStringList{QStringLiteral("Nasi Campur")},
                                  30000);
        QList<CapturedTicket> tickets;
        QTRY_VERIFY_WITH_TIMEOUT((tickets = ticketsSince(since)).size() == 1, 30000);
        QCOMPARE(tickets[0].printer, QStringLiteral("Kitchen"));
        QVERIFY2(tickets[0].text.contains(u"Nasi Campur"), qPrintable(tickets[0].text));
        QVERIFY2(tickets[0].text.contains(u"INV-701"), qPrintable(tickets[0].text));
        QVERIFY2(!tickets[0].text.contains(u"Teh Manis"), qPrintable(tickets[0].text));
        QVERIFY2(boxes.requests.empty(),
                 qPrintable(boxes.requests.empty() ? QString() : boxes.requests.front().text));
        QVERIFY(partsOf(window).problems().entries().empty());
        partsOf(window).Timer1()->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!partsOf(window).FProcessing(), 30000);
    }
};

QTEST_MAIN(TestSetupFromDialogs)
#include "tst_setup_from_dialogs.moc"
