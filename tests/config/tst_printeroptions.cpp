// The printers' output options in config.db (table printer_option): reading, checking,
// storing and removing, and their removal with the printer row in the Print Setting logic.

#include "common/Errors.h"
#include "config/ConfigDatabase.h"
#include "config/PrinterOptions.h"
#include "routing/PrinterSetup.h"
#include "server/ServerConnection.h"
#include "support/ProgramFolder.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace kalvo;
using namespace kalvo::config;
using kalvo::test::ProgramFolderFixture;
using kalvo::test::sqliteExec;
using kalvo::test::sqliteValue;

// Both types are used as test table columns, which store their values in a QVariant.
Q_DECLARE_METATYPE(kalvo::config::PrinterOptionRow)
Q_DECLARE_METATYPE(kalvo::config::PrinterOutputChoice)

namespace {

// An empty optional stands for a null column. The backup printer is left unset, so tests that need
// one assign it afterwards.
PrinterOptionRow escPos(qint32 id, std::optional<qint32> dots, std::optional<qint32> cut,
                        std::optional<qint32> beep)
{
    PrinterOptionRow row;
    row.printer_id = id;
    row.output = outputEscPos;
    row.dots_per_line = dots;
    row.cut = cut;
    row.beep = beep;
    return row;
}

PrinterOptionRow driver(qint32 id)
{
    PrinterOptionRow row;
    row.printer_id = id;
    row.output = outputDriver;
    return row;
}

// Works on its own copy and changes only the output, so an ESC/POS row turned into a driver row
// still carries its dots, cut and beep.
PrinterOptionRow withOutput(PrinterOptionRow row, const QString& output)
{
    row.output = output;
    return row;
}

// The expected result of a check, with plain values where the row has optionals. The error text
// and the backup printer stay at their defaults until a test sets them.
PrinterOutputChoice escPosChoice(int dots, bool cut, bool beep)
{
    PrinterOutputChoice choice;
    choice.output = PrinterOutputChoice::Output::EscPos;
    choice.dotsPerLine = dots;
    choice.cut = cut;
    choice.beep = beep;
    return choice;
}

// Creates the table without going through storePrinterOption, so that a test can put values in it
// that a store would refuse.
const QString kCreateByHand =
    QStringLiteral("create table printer_option (printer_id integer primary key, output "
                   "varchar(20) not null, dots_per_line integer, cut integer, beep integer, "
                   "backup_printer_id integer);");

} // namespace

// Tests reading, checking, storing and removing output options, first through the free functions
// and then through PrinterSetup. Tests write through m_db and compare the result with what the
// helpers read from the file itself, so a value that was only kept in memory would not pass.
class TestPrinterOptions : public QObject
{
    Q_OBJECT

    std::unique_ptr<ProgramFolderFixture> m_folder;
    // Declared after m_folder, so it is also destroyed first if cleanup has not run.
    std::unique_ptr<ConfigDatabase> m_db;

    // Goes by the path of the file and not through m_db, and returns the value as text, which is
    // why counts are compared with "0".
    QString stored(const QString& sql) const { return sqliteValue(m_folder->configDb(), sql); }
    QString tableCount() const
    {
        return stored(
            QStringLiteral("select count(*) from sqlite_master where name = 'printer_option'"));
    }
    // Every row of the table, one "id:output:dots:cut:beep:backup" each, by printer_id.
    QString rowsInFile() const
    {
        // A null column shows as "-", so a driver row of printer 2 reads "2:driver:-:-:-:-". The
        // inner query sorts before the rows are joined. A null printer_id or output would make the
        // whole text null, and group_concat would skip that row.
        return stored(QStringLiteral(
            "select group_concat(r, ' ') from (select printer_id || ':' || output || ':' || "
            "coalesce(dots_per_line, '-') || ':' || coalesce(cut, '-') || ':' || "
            "coalesce(beep, '-') || ':' || coalesce(backup_printer_id, '-') as r from "
            "printer_option order by printer_id)"));
    }

    // Gives back the message of an Error thrown by f. Without one it returns a marker text, so a
    // test that looks for part of a message fails when nothing was thrown. Exceptions of other
    // types pass through.
    template <class F> static QString errorOf(F&& f)
    {
        try {
            f();
        } catch (const Error& e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }

private slots:
    // Runs before every test and every data row, so none sees a table left by another. The schema
    // is written before m_db opens the file.
    void init()
    {
        m_folder = std::make_unique<ProgramFolderFixture>();
        sqliteExec(m_folder->configDb(), test::configSchema());
        m_db = std::make_unique<ConfigDatabase>();
        m_db->setDatabaseFile(m_folder->configDb());
        m_db->open();
    }

    // The database object has to go before the fixture that holds its file.
    void cleanup()
    {
        m_db.reset();
        m_folder.reset();
    }

    // A config.db of today has no table: no rows, every printer prints through its driver,
    // and removing creates nothing.
    void withoutTableEveryPrinterUsesTheDriver()
    {
        QVERIFY(readPrinterOptions(*m_db).empty());
        // No row is a normal case: the result equals a default choice, with no error text.
        QCOMPARE(checkPrinterOption(std::nullopt, QStringLiteral("Kitchen")),
                 PrinterOutputChoice());
        QCOMPARE(PrinterOutputChoice().output, PrinterOutputChoice::Output::Driver);
        // Must neither fail on the missing table nor create it.
        removePrinterOption(*m_db, 1);
        QCOMPARE(tableCount(), QStringLiteral("0"));
    }

    // The first store creates the table with its columns as documented; stores replace a
    // printer's row, and the rows read back as stored.
    void storeCreatesTheTableAndReadsBack()
    {
        QCOMPARE(tableCount(), QStringLiteral("0"));
        PrinterOptionRow kitchen = escPos(1, kDots58mm, 0, 1);
        kitchen.backup_printer_id = 2;
        storePrinterOption(*m_db, kitchen);
        // Each column is listed as name, type, not-null flag and primary key position: "output
        // VARCHAR(20) 1 0" is not null and outside the key. The word notnull is quoted because it
        // is a keyword in SQLite.
        QCOMPARE(stored(QStringLiteral("select group_concat(name || ' ' || type || ' ' || "
                                       "\"notnull\" || ' ' || pk, ', ') from "
                                       "pragma_table_info('printer_option')")),
                 QStringLiteral("printer_id INTEGER 0 1, output VARCHAR(20) 1 0, dots_per_line "
                                "INTEGER 0 0, cut INTEGER 0 0, beep INTEGER 0 0, "
                                "backup_printer_id INTEGER 0 0"));
        QCOMPARE(rowsInFile(), QStringLiteral("1:escpos:384:0:1:2"));

        storePrinterOption(*m_db, driver(2));
        // Replaces the whole row of printer 1: the earlier 384, 0, 1 and backup 2 must become null
        // and not survive from the first store.
        storePrinterOption(*m_db, escPos(1, std::nullopt, std::nullopt, std::nullopt));
        QCOMPARE(rowsInFile(), QStringLiteral("1:escpos:-:-:-:- 2:driver:-:-:-:-"));
        const auto rows = readPrinterOptions(*m_db);
        QCOMPARE(rows.size(), size_t(2));
        // The rows are looked up by printer_id, not by position.
        QCOMPARE(rows.at(1), escPos(1, std::nullopt, std::nullopt, std::nullopt));
        QCOMPARE(rows.at(2), driver(2));
    }

    void check_data()
    {
        QTest::addColumn<PrinterOptionRow>("row");
        QTest::addColumn<PrinterOutputChoice>("choice");
        QTest::addColumn<QString>("problem"); // what follows "... are not valid: "

        PrinterOutputChoice driverChoice;
        QTest::newRow("driver") << driver(1) << driverChoice << QString();
        // The ESC/POS columns of a driver row are not in use and not looked at.
        QTest::newRow("driver, escpos columns out of range")
            << withOutput(escPos(1, 9999, 5, -1), outputDriver) << driverChoice << QString();
        // Null columns are valid and take the defaults: 80 mm width, cut on, beep off.
        QTest::newRow("escpos, all null") << escPos(1, std::nullopt, std::nullopt, std::nullopt)
                                          << escPosChoice(kDots80mm, true, false) << QString();
        QTest::newRow("escpos, 58 mm, no cut, beep")
            << escPos(1, kDots58mm, 0, 1) << escPosChoice(kDots58mm, false, true) << QString();
        // Both limits belong to the valid range; the rows further down try 63 and 2049, one step
        // outside.
        QTest::newRow("escpos, narrowest")
            << escPos(1, kMinDotsPerLine, 1, 0) << escPosChoice(kMinDotsPerLine, true, false)
            << QString();
        QTest::newRow("escpos, widest") << escPos(1, kMaxDotsPerLine, 1, 0)
                                        << escPosChoice(kMaxDotsPerLine, true, false) << QString();

        // What remains when the width is refused and cut and beep are null or hold their default
        // values. A wrong column falls back to its default on its own, and the choice carries an
        // error text besides.
        PrinterOutputChoice escPosDefaults = escPosChoice(kDots80mm, true, false);
        QTest::newRow("dots far too wide")
            << escPos(1, 9999, std::nullopt, std::nullopt) << escPosDefaults
            << QStringLiteral("dots_per_line is 9999, but must be between 64 and 2048");
        QTest::newRow("dots one below") << escPos(1, kMinDotsPerLine - 1, 1, 0) << escPosDefaults
                                        << QStringLiteral("dots_per_line is 63, but must be "
                                                          "between 64 and 2048");
        QTest::newRow("dots one above") << escPos(1, kMaxDotsPerLine + 1, 1, 0) << escPosDefaults
                                        << QStringLiteral("dots_per_line is 2049, but must be "
                                                          "between 64 and 2048");
        // Only cut falls back, to true; the valid width of 58 mm is kept.
        QTest::newRow("cut 2") << escPos(1, kDots58mm, 2, 0) << escPosChoice(kDots58mm, true, false)
                               << QStringLiteral("cut is 2, but must be 0 or 1");
        QTest::newRow("beep -1") << escPos(1, kDots58mm, 0, -1)
                                 << escPosChoice(kDots58mm, false, false)
                                 << QStringLiteral("beep is -1, but must be 0 or 1");
        // The problems are joined with "; " in column order, and the valid cut between them is not
        // mentioned.
        QTest::newRow("two columns wrong")
            << escPos(1, 10, 1, 3) << escPosDefaults
            << QStringLiteral("dots_per_line is 10, but must be between 64 and 2048; beep is 3, "
                              "but must be 0 or 1");
        // The comparison is case-sensitive. An unknown output falls back to the driver, so the
        // width and the other ESC/POS values of the row have no effect.
        QTest::newRow("output in capitals")
            << withOutput(escPos(1, kDots58mm, 0, 0), QStringLiteral("ESCPOS")) << driverChoice
            << QStringLiteral("output is \"ESCPOS\", but must be \"driver\" or \"escpos\"");
        QTest::newRow("output empty")
            << withOutput(driver(1), QString()) << driverChoice
            << QStringLiteral("output is empty, but must be \"driver\" or \"escpos\"");

        // A value that is no whole number leaves its optional empty and is kept as text under its
        // column name. This sets it apart from a null, which would take the default without an
        // error.
        PrinterOptionRow text = escPos(1, std::nullopt, 1, std::nullopt);
        text.unreadable[QStringLiteral("dots_per_line")] = QStringLiteral("wide");
        QTest::newRow("dots as text") << text << escPosDefaults
                                      << QStringLiteral("dots_per_line is \"wide\", but must be a "
                                                        "whole number between 64 and 2048");
        PrinterOptionRow driverText = withOutput(text, outputDriver);
        QTest::newRow("dots as text, driver") << driverText << driverChoice << QString();
        // The backup printer applies to driver rows as well, so an unreadable one is reported
        // here, unlike the unreadable width in the row above.
        PrinterOptionRow backup = driver(1);
        backup.unreadable[QStringLiteral("backup_printer_id")] = QStringLiteral("Bar");
        QTest::newRow("backup as text")
            << backup << driverChoice
            << QStringLiteral("backup_printer_id is \"Bar\", but must be the printer_id of "
                              "another printer or empty");
    }

    // A row is checked as it stands: a value out of range is named with its column, never
    // replaced by a likely one.
    void check()
    {
        QFETCH(PrinterOptionRow, row);
        QFETCH(PrinterOutputChoice, choice);
        QFETCH(QString, problem);
        const PrinterOutputChoice checked = checkPrinterOption(row, QStringLiteral("Kitchen"));
        // The backup id has no column of its own in the test table; the check is expected to pass
        // it on from the row unchanged.
        choice.backupPrinterId = row.backup_printer_id;
        if (!problem.isEmpty())
            choice.invalid = QStringLiteral("The output options of printer \"Kitchen\" in "
                                            "config.db are not valid: ") +
                             problem + u'.';
        // Compared on its own first, so that a wrong message is shown as text before the choices
        // are compared as a whole.
        QCOMPARE(checked.invalid, choice.invalid);
        QCOMPARE(checked, choice);
    }

    // Values a hand-edited table may hold where a whole number belongs are read without
    // failing, and reported by the check with the value as found.
    void oddValuesInTheFile_data()
    {
        QTest::addColumn<QString>("values"); // dots_per_line, cut, beep, backup_printer_id
        QTest::addColumn<QString>("problem");
        // An integer column in SQLite converts text only if it looks like a number, so 'wide'
        // stays text in the file.
        QTest::newRow("text") << QStringLiteral("'wide', 1, 0, null")
                              << QStringLiteral("dots_per_line is \"wide\"");
        // 0.5 cannot become an integer without loss, so SQLite keeps it as a fraction, and the
        // check must not round it to 0 or 1.
        QTest::newRow("fraction") << QStringLiteral("384, 0.5, 0, null")
                                  << QStringLiteral("cut is \"0.5\"");
        // Fits the 64-bit integers of SQLite but not a qint32, so it must be reported and not cut
        // down to its lower bits.
        QTest::newRow("past 32 bits") << QStringLiteral("384, 1, 99999999999, null")
                                      << QStringLiteral("beep is \"99999999999\"");
        QTest::newRow("backup as text") << QStringLiteral("null, null, null, 'Bar'")
                                        << QStringLiteral("backup_printer_id is \"Bar\"");
        // SQLite turns these into integers on insertion, so the row is valid. The empty problem
        // selects the branch that expects no error.
        QTest::newRow("numbers as text are numbers")
            << QStringLiteral("'384', '0', '1', '2'") << QString();
    }

    void oddValuesInTheFile()
    {
        QFETCH(QString, values);
        QFETCH(QString, problem);
        sqliteExec(m_folder->configDb(), kCreateByHand);
        // The row belongs to printer 7, and the four values of the test row fill the columns after
        // output.
        sqliteExec(
            m_folder->configDb(),
            QStringLiteral("insert into printer_option values (7, 'escpos', %1)").arg(values));
        const auto rows = readPrinterOptions(*m_db);
        QCOMPARE(rows.size(), size_t(1));
        const PrinterOutputChoice choice =
            checkPrinterOption(rows.at(7), QStringLiteral("Kitchen"));
        if (problem.isEmpty()) {
            QCOMPARE(choice.invalid, QString());
            // The expected choice for '384', '0', '1', '2': 58 mm, no cut, beep, and printer 2 as
            // backup.
            QCOMPARE(choice, [] {
                PrinterOutputChoice c = escPosChoice(kDots58mm, false, true);
                c.backupPrinterId = 2;
                return c;
            }());
        } else {
            QVERIFY2(choice.invalid.contains(problem), qPrintable(choice.invalid));
            QVERIFY(choice.invalid.contains(u"\"Kitchen\""));
        }
    }

    // A row that belongs to no printer (a printer_id null or not a number) is left out; a
    // table without a column is an error naming it.
    void rowsWithoutAPrinterAndMissingColumns()
    {
        // Here printer_id is deliberately no primary key: as an integer primary key, SQLite would
        // replace the null with a number of its own and refuse 'abc'. Of the three rows only
        // printer 3 may come back.
        sqliteExec(
            m_folder->configDb(),
            QStringLiteral("create table printer_option (printer_id integer, output varchar(20), "
                           "dots_per_line integer, cut integer, beep integer, "
                           "backup_printer_id integer);"
                           "insert into printer_option values (null, 'escpos', 1, 1, 1, "
                           "null), ('abc', 'driver', null, null, null, null), (3, "
                           "'driver', null, null, null, null);"));
        const auto rows = readPrinterOptions(*m_db);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows.at(3), driver(3));

        // The new table lacks both beep and backup_printer_id; the error is expected to name beep.
        sqliteExec(m_folder->configDb(),
                   QStringLiteral("drop table printer_option; create table printer_option "
                                  "(printer_id integer primary key, output varchar(20), "
                                  "dots_per_line integer, cut integer);"));
        // Reopened because the table was replaced through sqliteExec and not through m_db.
        m_db->close();
        m_db->open();
        const QString message = errorOf([&] { readPrinterOptions(*m_db); });
        QVERIFY2(message.contains(u"\"beep\""), qPrintable(message));
        // A store fails as well, even though a driver row would only put a null into the missing
        // column.
        QVERIFY(errorOf([&] { storePrinterOption(*m_db, driver(1)); }).contains(u"\"beep\""));
    }

    // The problem column holds just the start of the complaint, since the test looks for it inside
    // the longer message.
    void storeRefusesInvalid_data()
    {
        QTest::addColumn<PrinterOptionRow>("row");
        QTest::addColumn<QString>("problem");
        QTest::newRow("dots") << escPos(1, 9999, 1, 0) << QStringLiteral("dots_per_line is 9999");
        QTest::newRow("cut") << escPos(1, 576, 2, 0) << QStringLiteral("cut is 2");
        QTest::newRow("output") << withOutput(driver(1), QStringLiteral("laser"))
                                << QStringLiteral("output is \"laser\"");
        // Text that was read from the file but is no number must not be written back as a null, so
        // the store refuses it too.
        PrinterOptionRow text = escPos(1, std::nullopt, 1, 0);
        text.unreadable[QStringLiteral("dots_per_line")] = QStringLiteral("wide");
        QTest::newRow("unreadable") << text << QStringLiteral("dots_per_line is \"wide\"");
    }

    // Refused whole: no table is created for it, and a stored row stays as it was.
    void storeRefusesInvalid()
    {
        QFETCH(PrinterOptionRow, row);
        QFETCH(QString, problem);
        // The first attempt meets a file without the table, the second one a table with a row for
        // the same printer.
        QString message = errorOf([&] { storePrinterOption(*m_db, row); });
        QVERIFY2(message.contains(problem) && message.contains(u"Nothing was stored"),
                 qPrintable(message));
        QCOMPARE(tableCount(), QStringLiteral("0"));

        // The refused rows have printer_id 1 too, so a partial or premature write would change
        // this row and show in the comparison below.
        storePrinterOption(*m_db, escPos(1, kDots58mm, 1, 1));
        message = errorOf([&] { storePrinterOption(*m_db, row); });
        QVERIFY2(message.contains(problem), qPrintable(message));
        QCOMPARE(rowsInFile(), QStringLiteral("1:escpos:384:1:1:-"));
    }

    void removeDeletesOneRow()
    {
        storePrinterOption(*m_db, escPos(1, kDots58mm, 1, 0));
        storePrinterOption(*m_db, driver(2));
        removePrinterOption(*m_db, 1);
        QCOMPARE(rowsInFile(), QStringLiteral("2:driver:-:-:-:-"));
        // Removing a printer that has no row does nothing: no error, and the row of printer 2
        // stays.
        removePrinterOption(*m_db, 1);
        QCOMPARE(rowsInFile(), QStringLiteral("2:driver:-:-:-:-"));
    }

    // The Print Setting logic: the selected printer's row is read on selection, a store goes
    // to the selected printer at once, and removing a printer removes its row.
    void printerSetupKeepsOptionsWithTheirPrinter()
    {
        // The order matters: Bar becomes row 0, which open() selects, and Kitchen row 1.
        m_folder->addPrinter(QStringLiteral("Bar"));
        m_folder->addPrinter(QStringLiteral("Kitchen"));
        const qint32 barId = stored(QStringLiteral("select printer_id from printer where "
                                                   "printer_name = 'Bar'"))
                                 .toInt();
        const qint32 kitchenId = stored(QStringLiteral("select printer_id from printer where "
                                                       "printer_name = 'Kitchen'"))
                                     .toInt();
        // Stored before setup exists, so the option seen after open() must have come from the
        // database.
        storePrinterOption(*m_db, driver(barId));
        server::ServerConnection conMain;
        routing::PrinterSetup setup(*m_db, conMain);
        // Has to watch before open(), because the signal count of 2 below covers both open() and
        // select(1).
        QSignalSpy changed(&setup, &routing::PrinterSetup::optionChanged);
        setup.open();
        QCOMPARE(setup.currentRow()->printer_name, QStringLiteral("Bar"));
        QCOMPARE(setup.currentOption(), std::optional(driver(barId)));
        setup.select(1);
        // A printer without a row shows no option at all, not a made-up driver row.
        QCOMPARE(setup.currentOption(), std::nullopt);
        QCOMPARE(changed.count(), 2);

        // The printer_id is always the selected printer's.
        setup.storeOutput(escPos(999, kDots58mm, 0, 1));
        QCOMPARE(setup.currentOption(), std::optional(escPos(kitchenId, kDots58mm, 0, 1)));
        QCOMPARE(changed.count(), 3);
        // Besides the option held by setup, the row in the database must carry Kitchen's id and
        // not the 999 passed in.
        QCOMPARE(readPrinterOptions(*m_db).at(kitchenId), escPos(kitchenId, kDots58mm, 0, 1));

        const QString refused = errorOf([&] { setup.storeOutput(escPos(0, 9999, 1, 0)); });
        QVERIFY2(refused.contains(u"printer \"Kitchen\"") &&
                     refused.contains(u"dots_per_line is 9999"),
                 qPrintable(refused));
        // A refused store leaves the shown option as it was before.
        QCOMPARE(setup.currentOption(), std::optional(escPos(kitchenId, kDots58mm, 0, 1)));

        // Kitchen is still selected, so it is the one removed; the selection then moves to Bar,
        // whose option row must remain.
        setup.removePrinter();
        QCOMPARE(setup.currentRow()->printer_name, QStringLiteral("Bar"));
        QCOMPARE(rowsInFile(), QStringLiteral("%1:driver:-:-:-:-").arg(barId));
        // With the last printer gone nothing is selected, so there is no option to show, and a
        // store fails for want of a printer.
        setup.removePrinter();
        QCOMPARE(stored(QStringLiteral("select count(*) from printer_option")),
                 QStringLiteral("0"));
        QCOMPARE(setup.currentOption(), std::nullopt);
        QVERIFY(errorOf([&] { setup.storeOutput(driver(1)); }).contains(u"No printer"));
    }

    // A printer removed is nobody's backup any more: a printer added later, which is given
    // the same printer_id, does not take its place unasked.
    void removedPrinterIsNobodysBackup()
    {
        // Bar is added last, so it holds the highest printer_id. That lets the id be given out
        // again once Bar is removed.
        m_folder->addPrinter(QStringLiteral("Kitchen"));
        m_folder->addPrinter(QStringLiteral("Bar"));
        const auto idOf = [this](const QString& name) {
            return stored(QStringLiteral("select printer_id from printer where printer_name = "
                                         "'%1'")
                              .arg(name))
                .toInt();
        };
        const qint32 kitchenId = idOf(QStringLiteral("Kitchen"));
        const qint32 barId = idOf(QStringLiteral("Bar"));
        PrinterOptionRow kitchen = driver(kitchenId);
        kitchen.backup_printer_id = barId;
        storePrinterOption(*m_db, kitchen);
        server::ServerConnection conMain;
        routing::PrinterSetup setup(*m_db, conMain);
        setup.open();
        // Tests the selected row before moving on, then tries rows 0, 1 and so on until Bar is
        // selected. It ends only because a printer of that name exists.
        for (int i = 0; setup.currentRow()->printer_name != u"Bar"; ++i)
            setup.select(i);
        setup.removePrinter();
        // Kitchen's own row survives; only its backup column is emptied.
        QCOMPARE(rowsInFile(), QStringLiteral("%1:driver:-:-:-:-").arg(kitchenId));

        setup.addPrinter(QStringLiteral("Grill"));
        // The last check rests on this: if Grill had another id, a leftover reference to Bar would
        // not point to it.
        QCOMPARE(idOf(QStringLiteral("Grill")), barId);
        QCOMPARE(readPrinterOptions(*m_db).at(kitchenId).backup_printer_id, std::nullopt);
    }

    // A printer removed from a config.db that has no option table creates none.
    void removingAPrinterCreatesNoTable()
    {
        m_folder->addPrinter(QStringLiteral("Bar"));
        server::ServerConnection conMain;
        routing::PrinterSetup setup(*m_db, conMain);
        setup.open();
        setup.removePrinter();
        // Shows that the printer was really removed, so the missing option table below is not just
        // the result of a removal that did nothing.
        QCOMPARE(stored(QStringLiteral("select count(*) from printer")), QStringLiteral("0"));
        QCOMPARE(tableCount(), QStringLiteral("0"));
    }
};

QTEST_MAIN(TestPrinterOptions)
#include "tst_printeroptions.moc"
