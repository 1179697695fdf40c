/*
 * Tests how the program's settings and printer list are read from and written to a SQLite file. A
 * test prepares config.db in a folder of its own, opens it through ConfigDatabase and then drives
 * ConfigQuery or PrinterQuery on that connection. Results are read back with sqliteValue, which
 * works from the file's path and not from the connection under test, so a change that is still
 * pending or held only in memory does not pass. Failures arrive as Error exceptions, which errorOf
 * turns into text to search. The database must be open before its queries and must outlive them.
 */
#include "common/Errors.h"
#include "config/ConfigDatabase.h"
#include "config/ConfigQueries.h"
#include "support/ProgramFolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <memory>

using namespace kalvo;
using namespace kalvo::config;
using kalvo::test::ProgramFolderFixture;
using kalvo::test::sqliteExec;
using kalvo::test::sqliteValue;

// Every test function declares its own folder, so no row or lock of one test reaches the next.
// Much of the class is about failing writes: the caller must get an error, and the file and the
// rows in memory must both keep their old values.
class TestConfigDatabase : public QObject
{
    Q_OBJECT

private:
    // Owned by the class so that open() can hand out a reference. The queries made on it are
    // locals of the test function and are gone before cleanup() destroys it.
    std::unique_ptr<ConfigDatabase> m_db;

    // The folder's config.db, opened; it stays open until the next test function opens one.
    ConfigDatabase& open(const ProgramFolderFixture& folder)
    {
        // Replaces the connection of an earlier call, so a reference from that call is no longer
        // valid; a test calls this once. An Error from opening passes through to the caller, which
        // is why tests that expect opening to fail build their own ConfigDatabase.
        m_db = std::make_unique<ConfigDatabase>();
        m_db->setDatabaseFile(folder.configDb());
        m_db->open();
        return *m_db;
    }

    // The message of the error that `f` raises; fails the test when it raises none.
    template <class F> static QString errorOf(F&& f)
    {
        // Only the program's own Error is turned into text. Any other exception leaves the helper
        // and is not mistaken for the message that was expected.
        try {
            f();
        } catch (const Error& e) {
            return e.message();
        }
        // A plain marker that holds none of the fragments the tests look for, so a missing error
        // shows up in the caller's own check. tooLongIsRefusedNotCut also compares with it to
        // prove that a value was accepted.
        return QStringLiteral("<no error>");
    }

private slots:
    // Qt Test calls this after each test function and each data row, also when a failed check
    // returned early, so the connection never stays open into the next one.
    void cleanup() { m_db.reset(); }

    // SQLite by default creates a file that is missing when it opens it. Here a wrong path must
    // give an error that names it, and no empty database may be left behind for the next start to
    // find.
    void missingFileIsNotCreated()
    {
        ProgramFolderFixture folder;
        ConfigDatabase db;
        db.setDatabaseFile(folder.configDb());
        const QString message = errorOf([&] { db.open(); });
        QVERIFY2(message.contains(QDir::toNativeSeparators(folder.configDb())),
                 qPrintable(message));
        QVERIFY(message.contains(u"does not exist"));
        QVERIFY(!db.isOpen());
        QVERIFY(!QFileInfo::exists(folder.configDb()));
    }

    // Each row sets up a file that is a valid database with an unsuitable schema. The flag chooses
    // which query is opened, and the expected text is the quoted name that the message must
    // contain: the table, the column, or both as "config.port".
    void badFiles_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("printerQuery");
        QTest::addColumn<QString>("expected");

        // Used without the config table, so the printer table being right does not help the config
        // query.
        const QString printer = QStringLiteral("create table printer (printer_id integer primary "
                                               "key, printer_name varchar(100), item_type_ids "
                                               "varchar(500));");
        QTest::newRow("no config table") << printer << false << QStringLiteral("\"config\"");
        QTest::newRow("no printer table")
            << QStringLiteral("create table config (id integer primary key, server varchar(100), "
                              "port integer, username varchar(100), password varchar(100), "
                              "database varchar(100), check_order_interval integer);")
            << true << QStringLiteral("\"printer\"");
        QTest::newRow("config without interval")
            << QStringLiteral("create table config (id integer primary key, server varchar(100), "
                              "port integer, username varchar(100), password varchar(100), "
                              "database varchar(100));")
            << false << QStringLiteral("\"check_order_interval\"");
        QTest::newRow("printer without list")
            << QStringLiteral("create table printer (printer_id integer primary key, "
                              "printer_name varchar(100));")
            << true << QStringLiteral("\"item_type_ids\"");
        // No row is ever inserted, so the error has to come from the declared type of the column
        // and not from a value in it. SQLite itself would accept either declaration.
        QTest::newRow("port declared as text")
            << QStringLiteral("create table config (id integer primary key, server varchar(100), "
                              "port varchar(10), username varchar(100), password varchar(100), "
                              "database varchar(100), check_order_interval integer);")
            << false << QStringLiteral("\"config.port\"");
        // The same for a text column: a blob declaration is refused even while the table is empty.
        QTest::newRow("name declared as blob")
            << QStringLiteral("create table printer (printer_id integer primary key, "
                              "printer_name blob, item_type_ids varchar(500));")
            << true << QStringLiteral("\"printer.printer_name\"");
    }

    void badFiles()
    {
        QFETCH(QString, setup);
        QFETCH(bool, printerQuery);
        QFETCH(QString, expected);
        ProgramFolderFixture folder;
        sqliteExec(folder.configDb(), setup);
        // Stands outside errorOf on purpose: opening the database has to succeed, as the schema is
        // checked only when a query opens.
        ConfigDatabase& db = open(folder);
        // Both queries are made but only one is opened, so building a query on an unsuitable file
        // must not fail yet.
        ConfigQuery config(db, true);
        PrinterQuery printers(db);
        const QString message = errorOf([&] {
            if (printerQuery)
                printers.open();
            else
                config.open();
        });
        QVERIFY2(message.contains(expected), qPrintable(message));
        // A query that failed to open must not claim to be open. The other one was never opened.
        QVERIFY(!config.isOpen() && !printers.isOpen());
    }

    // A file with contents that are no database must be refused by open() itself. sqlite3_open
    // alone does not read the header, so the error comes only if open() also makes SQLite look
    // into the file.
    void notADatabase()
    {
        ProgramFolderFixture folder;
        QFile file(folder.configDb());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file must not be empty, because SQLite takes an empty file for a new, empty
        // database.
        file.write(QByteArray(4096, 'x'));
        file.close();
        ConfigDatabase db;
        db.setDatabaseFile(folder.configDb());
        const QString message = errorOf([&] { db.open(); });
        QVERIFY2(message.contains(QDir::toNativeSeparators(folder.configDb())),
                 qPrintable(message));
        QVERIFY2(message.contains(u"not a database"), qPrintable(message));
        QVERIFY(!db.isOpen());
    }

    // A config table may hold more rows than one. Only the first is read, and only that one is
    // written.
    void firstConfigRowOnly()
    {
        ProgramFolderFixture folder;
        folder.writeConfig(QStringLiteral("first"), 5433, QStringLiteral("one"));
        // The interval of this second row stays null, which makes a stray write to it easy to see
        // below.
        sqliteExec(folder.configDb(),
                   QStringLiteral("insert into config (server, port, database) values "
                                  "('second', 9999, 'two')"));
        ConfigDatabase& db = open(folder);
        ConfigQuery config(db, true);
        // Attached before open(), so that it catches the signal that opening sends, exactly one.
        QSignalSpy changed(&config, &ConfigQuery::changed);
        config.open();
        QCOMPARE(changed.count(), 1);
        QVERIFY(config.hasRow());
        QCOMPARE(config.row().server, QStringLiteral("first"));
        QCOMPARE(config.row().port, 5433);
        QCOMPARE(config.row().username, QStringLiteral("kalvo"));
        QCOMPARE(config.row().password, QStringLiteral("secret"));
        QCOMPARE(config.row().database, QStringLiteral("one"));
        QCOMPARE(config.row().check_order_interval, 5);

        // Two fields differ from the row that was read, but only one is named in the post. The
        // other must reach neither the file nor row().
        ConfigRow edited = config.row();
        edited.check_order_interval = 12;
        edited.server = QStringLiteral("not posted");
        config.post(edited, ConfigQuery::CheckOrderInterval);
        QCOMPARE(config.row().check_order_interval, 12);
        QCOMPARE(config.row().server, QStringLiteral("first"));
        // Joins both fields into one value: "12" and "first" give "12first", so a server written
        // by mistake shows up as well.
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select check_order_interval || server from config "
                                            "where database = 'one'")),
                 QStringLiteral("12first"));
        // The null has to be replaced first, since joining anything with null gives null in SQL
        // and would hide the other two fields.
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select coalesce(check_order_interval, 'null') || "
                                            "server || port from config where database = 'two'")),
                 QStringLiteral("nullsecond9999"));
    }

    // A null number reads as 0 and a null text as an empty string, so callers need no third state.
    void nullsReadAsEmpty()
    {
        ProgramFolderFixture folder;
        sqliteExec(folder.configDb(), kalvo::test::configSchema());
        // Only the id is given; the other columns of the config row and the printer's list stay
        // null.
        sqliteExec(folder.configDb(), QStringLiteral("insert into config (id) values (1);"
                                                     "insert into printer (printer_name) values "
                                                     "('Bar')"));
        ConfigDatabase& db = open(folder);
        ConfigQuery config(db, true);
        config.open();
        QVERIFY(config.hasRow());
        QCOMPARE(config.row(), (ConfigRow{1, {}, 0, {}, {}, {}, 0}));
        PrinterQuery printers(db);
        printers.open();
        QCOMPARE(printers.count(), 1);
        QCOMPARE(printers.rows()[0].item_type_ids, QString());
        // The schema's integer key is filled in by SQLite when the insert leaves it out.
        QVERIFY(printers.rows()[0].printer_id > 0);
    }

    // With no row to update, the first post has to insert one. It writes only the field it names,
    // so the other columns are null and not empty strings.
    void emptyConfigTableInsertsOnPost()
    {
        ProgramFolderFixture folder;
        sqliteExec(folder.configDb(), kalvo::test::configSchema());
        ConfigDatabase& db = open(folder);
        ConfigQuery config(db, true);
        config.open();
        QVERIFY(!config.hasRow());
        // Without a row, row() is a default one and can still be used as the start of an edit.
        QCOMPARE(config.row(), ConfigRow{});

        ConfigRow edited;
        edited.check_order_interval = 30;
        config.post(edited, ConfigQuery::CheckOrderInterval);
        // "1:30:null" says three things at once: there is one row, it has the posted interval, and
        // the server was not written.
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select count(*) || ':' || check_order_interval || ':' "
                                            "|| coalesce(server, 'null') from config")),
                 QStringLiteral("1:30:null"));
        // A second post updates the row it inserted instead of adding another.
        edited.check_order_interval = 31;
        // Works only if the query remembers the row it inserted; otherwise the count below would
        // be 2.
        config.post(edited, ConfigQuery::CheckOrderInterval);
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select count(*) || ':' || check_order_interval "
                                            "from config")),
                 QStringLiteral("1:31"));
    }

    void integerOutOfRange()
    {
        ProgramFolderFixture folder;
        folder.writeConfig();
        // This is 2 to the 40th, which SQLite stores whole in its 64-bit integer. Its low 32 bits
        // are all zero, so cutting it down would quietly read as port 0, the same as a null.
        sqliteExec(folder.configDb(), QStringLiteral("update config set port = 1099511627776"));
        ConfigDatabase& db = open(folder);
        ConfigQuery config(db, true);
        const QString message = errorOf([&] { config.open(); });
        QVERIFY2(message.contains(u"\"config.port\"") && message.contains(u"32-bit"),
                 qPrintable(message));
    }

    // Upper case sorts before lower case: "B" is 0x42, "K" is 0x4B and "k" is 0x6B. The rows are
    // inserted in another order, so reading them as stored would fail.
    void printerOrderIsByteWise()
    {
        ProgramFolderFixture folder;
        folder.writeConfig();
        sqliteExec(folder.configDb(), QStringLiteral("insert into printer (printer_name) values "
                                                     "('kitchen'), ('Bar'), ('Kitchen')"));
        ConfigDatabase& db = open(folder);
        PrinterQuery printers(db);
        printers.open();
        QStringList names;
        for (const PrinterRow& row : printers.rows())
            names << row.printer_name;
        QCOMPARE(names, (QStringList{QStringLiteral("Bar"), QStringLiteral("Kitchen"),
                                     QStringLiteral("kitchen")}));
    }

    // Each change is looked up in the file right after the call, with no separate save step
    // between them.
    void printerWritesReachTheFileAtOnce()
    {
        ProgramFolderFixture folder;
        folder.writeConfig();
        ConfigDatabase& db = open(folder);
        PrinterQuery printers(db);
        printers.open();

        // append returns the position in rows(), and the setters and remove take that position,
        // not the printer_id.
        const int index = printers.append(QStringLiteral("Kitchen"));
        const qint32 id = printers.rows()[size_t(index)].printer_id;
        QVERIFY(id > 0);
        const QString where = QStringLiteral(" from printer where printer_id = %1").arg(id);
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select printer_name") + where),
                 QStringLiteral("Kitchen"));
        // sqliteValue writes a null as "<null>". A new printer has a null list in the file, which
        // reads as an empty string in memory.
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select item_type_ids") + where),
                 QStringLiteral("<null>"));
        QCOMPARE(printers.rows()[size_t(index)].item_type_ids, QString());

        printers.setItemTypeIds(index, QStringLiteral("12,3,7"));
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select item_type_ids") + where),
                 QStringLiteral("12,3,7"));
        printers.setPrinterName(index, QStringLiteral("Bar"));
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select printer_name") + where),
                 QStringLiteral("Bar"));
        // From here on the index points at nothing, as the list is empty.
        printers.remove(index);
        QCOMPARE(printers.count(), 0);
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select count(*) from printer")),
                 QStringLiteral("0"));
    }

    // Pairs of lengths at the limit and one past it. SQLite does not enforce the number in
    // varchar(100), so the queries have to keep to it themselves.
    void tooLongIsRefusedNotCut_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("name 100") << QStringLiteral("printer_name") << 100 << true;
        QTest::newRow("name 101") << QStringLiteral("printer_name") << 101 << false;
        QTest::newRow("list 500") << QStringLiteral("item_type_ids") << 500 << true;
        QTest::newRow("list 501") << QStringLiteral("item_type_ids") << 501 << false;
        QTest::newRow("server 101") << QStringLiteral("server") << 101 << false;
        QTest::newRow("password 100") << QStringLiteral("password") << 100 << true;
    }

    void tooLongIsRefusedNotCut()
    {
        QFETCH(QString, column);
        QFETCH(int, length);
        QFETCH(bool, accepted);
        ProgramFolderFixture folder;
        folder.writeConfig();
        sqliteExec(folder.configDb(),
                   QStringLiteral("insert into printer (printer_name, item_type_ids) values "
                                  "('Bar', '1')"));
        ConfigDatabase& db = open(folder);
        ConfigQuery config(db, true);
        config.open();
        PrinterQuery printers(db);
        printers.open();
        // Letters beyond the basic plane count once each, as the operator sees them.
        const QString value = QString(length - 1, u'7') + QString::fromUtf8("\xF0\x9F\x8D\x95");

        // Both the setters and post are tried, since each path has to check the length before it
        // writes.
        const QString message = errorOf([&] {
            ConfigRow row = config.row();
            if (column == u"printer_name")
                printers.setPrinterName(0, value);
            else if (column == u"item_type_ids")
                printers.setItemTypeIds(0, value);
            else if (column == u"server") {
                row.server = value;
                config.post(row, ConfigQuery::Server);
            } else {
                row.password = value;
                config.post(row, ConfigQuery::Password);
            }
        });
        const QString table = column.startsWith(u"printer") || column.startsWith(u"item")
                                  ? QStringLiteral("printer")
                                  : QStringLiteral("config");
        // Read from the file, because the point is what was stored and not what the query holds in
        // memory.
        const QString stored =
            sqliteValue(folder.configDb(), QStringLiteral("select %1 from %2").arg(column, table));
        if (accepted) {
            QCOMPARE(message, QStringLiteral("<no error>"));
            QCOMPARE(stored, value);
        } else {
            // The message has to name the column and its limit, so that the operator knows what to
            // shorten and by how much.
            QVERIFY2(message.contains(column) &&
                         message.contains(QString::number(column == u"item_type_ids" ? 500 : 100)),
                     qPrintable(message));
            QVERIFY(stored != value);
            QVERIFY(stored.size() < 10); // the old value, not a cut copy of the new one
        }
    }

    // One printer is saved before the lock and one is tried under it. The first must survive, and
    // the second must appear neither in the file nor in the list.
    void lockedDatabaseKeepsEarlierWrites()
    {
        ProgramFolderFixture folder;
        folder.writeConfig();
        ConfigDatabase& db = open(folder);
        PrinterQuery printers(db);
        printers.open();
        printers.append(QStringLiteral("Bar"));

        // Another program holds the file locked for writing.
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(folder.configDb()).constData(), &other), SQLITE_OK);
        // An exclusive transaction keeps out readers as well as writers, so the insert cannot even
        // begin.
        QCOMPARE(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
        const QString message = errorOf([&] { printers.append(QStringLiteral("Kitchen")); });
        // The lock is released before any check: a failed check returns at once and would leave
        // the handle open, and sqliteValue could not read the file while it is locked.
        sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
        sqlite3_close(other);

        QVERIFY2(message.contains(u"locked"), qPrintable(message));
        // The row that failed to be stored must not stay in the list in memory either.
        QCOMPARE(printers.count(), 1);
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select group_concat(printer_name) from printer")),
                 QStringLiteral("Bar"));
    }

    void lockedDatabaseLeavesTheRowAsItWas_data()
    {
        // The statements that the second connection runs to take its lock. It keeps the
        // transaction open, and the lock with it, until the rollback.
        QTest::addColumn<QByteArray>("hold");
        // A reader lets the update through but not its commit; a writer stops the update.
        QTest::newRow("another program reading")
            << QByteArrayLiteral("begin; select count(*) from printer;");
        // "begin immediate" reserves the right to write at once. Others can still read, but a
        // second writer is turned away.
        QTest::newRow("another program writing") << QByteArrayLiteral("begin immediate;");
    }

    // Covers the two moments at which a write can fail. When only the commit is refused, the
    // change has already been made inside the transaction, so it has to be rolled back and the row
    // in memory must keep its old name.
    void lockedDatabaseLeavesTheRowAsItWas()
    {
        QFETCH(QByteArray, hold);
        ProgramFolderFixture folder;
        folder.writeConfig();
        folder.addPrinter(QStringLiteral("Bar"), QStringLiteral("1"));
        ConfigDatabase& db = open(folder);
        PrinterQuery printers(db);
        printers.open();

        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(folder.configDb()).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, hold.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        const QString message =
            errorOf([&] { printers.setPrinterName(0, QStringLiteral("Grill")); });
        // A second write while the lock is still held, after the first has failed. It must report
        // the lock too, and not trip over anything the first one left behind.
        const QString removed = errorOf([&] { printers.remove(0); });
        sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
        sqlite3_close(other);

        QVERIFY2(message.contains(u"locked"), qPrintable(message));
        QVERIFY2(removed.contains(u"locked"), qPrintable(removed));
        // The failed removal must not take the printer out of the list, nor may the failed rename
        // show in it.
        QCOMPARE(printers.count(), 1);
        QCOMPARE(printers.rows()[0].printer_name, QStringLiteral("Bar"));
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select group_concat(printer_name) from printer")),
                 QStringLiteral("Bar"));
        // Nothing of the failed writes is left pending on the connection: the next save
        // is in the file when it returns.
        QVERIFY(sqlite3_get_autocommit(db.handle()));
        // The lock is gone now, so the same call that failed has to work on the same connection,
        // without opening the query again.
        printers.setPrinterName(0, QStringLiteral("Grill"));
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select printer_name from printer")),
                 QStringLiteral("Grill"));
    }

    // File permissions do not stop root, so this runs for developers, not in CI (which runs
    // as root); the locked-file test above covers the same path there.
    void readOnlyFileKeepsEarlierWrites()
    {
        // The printer is saved while the file can still be written, so there is something that the
        // refused write could damage.
        ProgramFolderFixture folder;
        folder.writeConfig();
        ConfigDatabase& db = open(folder);
        PrinterQuery printers(db);
        printers.open();
        printers.append(QStringLiteral("Bar"));
        QFile file(folder.configDb());
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        // Opening for reading and writing changes nothing in the file. It only finds out whether
        // the permissions set above hold for this user.
        if (QFile probe(folder.configDb()); probe.open(QIODevice::ReadWrite))
            QSKIP("file permissions do not stop this user (root) from writing");

        // A new connection is needed, because the first one opened the file while it could be
        // written and keeps that access whatever the permissions say later.
        ConfigDatabase readOnly;
        readOnly.setDatabaseFile(folder.configDb());
        // Opening and reading a read-only file must still work; only the write is refused.
        readOnly.open();
        PrinterQuery again(readOnly);
        again.open();
        const QString message = errorOf([&] { again.append(QStringLiteral("Kitchen")); });
        // Accepts both spellings, as SQLite itself writes "readonly" in one word.
        QVERIFY2(message.contains(u"readonly") || message.contains(u"read-only"),
                 qPrintable(message));
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select group_concat(printer_name) from printer")),
                 QStringLiteral("Bar"));
    }

    // A path that exists but is no ordinary file. The message must say what is there, because
    // "does not exist" would send the operator looking for the wrong mistake.
    void notAFileIsSaidAsItIs_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected");
        // The empty target stands for a directory made in place of the file; the other rows give
        // the target of a link.
        QTest::newRow("directory") << QString() << QStringLiteral("is a directory");
        QTest::newRow("link to /dev/null")
            << QStringLiteral("/dev/null") << QStringLiteral("is not a regular file");
        // A read from this device never comes to an end, so the answer has to come from the kind
        // of file and not from its contents.
        QTest::newRow("link to /dev/zero")
            << QStringLiteral("/dev/zero") << QStringLiteral("is not a regular file");
    }

    void notAFileIsSaidAsItIs()
    {
        QFETCH(QString, target);
        QFETCH(QString, expected);
        ProgramFolderFixture folder;
        if (target.isEmpty())
            QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("config.db")));
        else
            QVERIFY(QFile::link(target, folder.configDb()));
        ConfigDatabase db;
        db.setDatabaseFile(folder.configDb());
        const QString message = errorOf([&] { db.open(); });
        QVERIFY2(message.contains(expected), qPrintable(message));
        // Checked apart from the expected text, since a message could hold both statements.
        QVERIFY2(!message.contains(u"does not exist"), qPrintable(message));
        QVERIFY2(message.contains(QDir::toNativeSeparators(folder.configDb())),
                 qPrintable(message));
        QVERIFY(!db.isOpen());
    }

    void endlessViewIsStopped_data()
    {
        QTest::addColumn<bool>("printerQuery");
        QTest::newRow("config") << false;
        QTest::newRow("printer") << true;
    }

    void endlessViewIsStopped()
    {
        QFETCH(bool, printerQuery);
        ProgramFolderFixture folder;
        folder.writeConfig();
        // The view joins the printer table with the endless count. Without a printer the join
        // could finish at once and there would be nothing to stop.
        folder.addPrinter(QStringLiteral("Bar"));
        // The table behind a view that joins it with a count that goes on for ever and never
        // gives a row; the view's columns keep the table's declared types.
        const QString table = printerQuery ? QStringLiteral("printer") : QStringLiteral("config");
        // n counts 1, 2, 3 and so on, and the condition n.x = 0 never holds, so SQLite works on
        // without giving back a single row. A limit that is checked only between rows would
        // therefore never be reached; the running statement itself has to be interrupted.
        sqliteExec(folder.configDb(),
                   QStringLiteral("alter table %1 rename to %1_base;"
                                  "create view %1 as with recursive n(x) as (select 1 union all "
                                  "select x + 1 from n) select %1_base.* from %1_base, n "
                                  "where n.x = 0")
                       .arg(table));
        ConfigDatabase& db = open(folder);
        // Set after the database is open and before a query runs, so it applies to the statement
        // that the query starts.
        db.setTimeLimit(std::chrono::milliseconds(300));
        ConfigQuery config(db, true);
        PrinterQuery printers(db);
        QElapsedTimer clock;
        clock.start();
        const QString message = errorOf([&] {
            if (printerQuery)
                printers.open();
            else
                config.open();
        });
        QVERIFY2(message.contains(u"time limit"), qPrintable(message));
        // A query that was stopped while it opened counts as closed, just as one with a bad schema
        // does.
        QVERIFY(!config.isOpen() && !printers.isOpen());
        // Far below "for ever"; no tighter bound on a shared machine.
        QVERIFY(clock.elapsed() < 60000);
    }

    void windowsCodePageTextIsRead()
    {
        // An older program wrote the password and a printer name in its ANSI code page
        // (Windows-1252); another value is UTF-8.
        ProgramFolderFixture folder;
        folder.writeConfig();
        // The casts store the raw bytes as text without checking them. In 4b fc 63 68 e9 2d 80 32
        // the bytes fc, e9 and 80 are ü, é and the euro sign in Windows-1252, which gives
        // "Küché-€2"; as UTF-8 they are not valid. "Café" goes in as proper UTF-8.
        sqliteExec(folder.configDb(),
                   QStringLiteral("update config set password = cast(x'4bfc6368e92d8032' as text);"
                                  "insert into printer (printer_name) values "
                                  "(cast(x'4bfc636865' as text)), ('Caf\u00e9');"));
        ConfigDatabase& db = open(folder);
        ConfigQuery config(db, true);
        config.open();
        QCOMPARE(config.row().password, QStringLiteral("K\u00fcch\u00e9-\u20ac2"));
        PrinterQuery printers(db);
        printers.open();
        QCOMPARE(printers.count(), 2);
        // Both encodings in one column: each value is decoded by itself, so the old name does not
        // spoil the UTF-8 one. "Café" comes first because C sorts before K.
        QCOMPARE(printers.rows()[0].printer_name, QStringLiteral("Caf\u00e9"));
        QCOMPARE(printers.rows()[1].printer_name, QStringLiteral("K\u00fcche"));
    }

    void duplicateKeysUpdateOnlyTheRowRead()
    {
        // Tables edited by hand: no primary key, two rows with one key each.
        ProgramFolderFixture folder;
        // Both config rows have id 1 and the three printers all have key 4, so a condition on the
        // key alone would change or delete every one of them.
        sqliteExec(
            folder.configDb(),
            QStringLiteral("create table config (id integer, server varchar(100), port integer, "
                           "username varchar(100), password varchar(100), database varchar(100), "
                           "check_order_interval integer);"
                           "insert into config values (1, 'first', 5432, 'u', 'p', 'd', 5);"
                           "insert into config values (1, 'second', 5433, 'u', 'p', 'd', 5);"
                           "create table printer (printer_id integer, printer_name varchar(100), "
                           "item_type_ids varchar(500));"
                           "insert into printer values (4, 'Bar', '1'), (4, 'Kitchen', '2'),"
                           " (4, 'Pastry', '3');"));
        ConfigDatabase& db = open(folder);
        ConfigQuery config(db, true);
        config.open();
        QCOMPARE(config.row().server, QStringLiteral("first"));
        ConfigRow edited = config.row();
        edited.server = QStringLiteral("db.example");
        config.post(edited, ConfigQuery::Server);
        // The inner select fixes the order of the rows, so the text shows which of the two was
        // changed.
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select group_concat(server, '|') from "
                                            "(select server from config order by rowid)")),
                 QStringLiteral("db.example|second"));

        PrinterQuery printers(db);
        printers.open();
        QCOMPARE(printers.count(), 3);
        // The middle row of three with the same key: a write that takes the first match or the
        // last one would hit a wrong printer.
        printers.setItemTypeIds(1, QStringLiteral("7,8")); // Kitchen
        printers.setPrinterName(1, QStringLiteral("Grill"));
        printers.remove(2); // Pastry
        // Bar is untouched, Kitchen has both changes and only Pastry is gone, although all three
        // had the same key.
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select group_concat(printer_name || ':' || "
                                            "item_type_ids, '|') from (select * from printer "
                                            "order by rowid)")),
                 QStringLiteral("Bar:1|Grill:7,8"));
    }

    void nullKeysAreWrittenAsRead_data()
    {
        // "int primary key" is no alias of the rowid: its column may hold null, and a row
        // inserted without a key (also a printer the service adds) has none.
        QTest::addColumn<QString>("key");
        // Only a column declared exactly "integer primary key" stands for the rowid in SQLite.
        // This declaration looks much the same but does not fill in a missing key.
        QTest::newRow("int primary key") << QStringLiteral("int primary key");
        QTest::newRow("no key at all") << QStringLiteral("int");
    }

    // A null key reads as 0, and a condition such as "id = 0" finds no null. The queries must
    // still write the row they read, and that for both tables.
    void nullKeysAreWrittenAsRead()
    {
        QFETCH(QString, key);
        ProgramFolderFixture folder;
        sqliteExec(folder.configDb(),
                   QStringLiteral("create table config (id %1, server varchar(100), port integer, "
                                  "username varchar(100), password varchar(100), "
                                  "database varchar(100), check_order_interval integer);"
                                  "insert into config (server) values ('first');"
                                  "create table printer (printer_id %1, printer_name "
                                  "varchar(100), item_type_ids varchar(500));"
                                  "insert into printer (printer_name) values ('Bar');")
                       .arg(key));
        ConfigDatabase& db = open(folder);
        ConfigQuery config(db, true);
        config.open();
        // The 0 is only how the null reads; no row in the file has this id.
        QCOMPARE(config.row().id, 0);
        ConfigRow edited = config.row();
        edited.check_order_interval = 9;
        config.post(edited, ConfigQuery::CheckOrderInterval);
        // The id is still null, so the post did not write back the 0 that was read.
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select server || ':' || check_order_interval || ':' "
                                            "|| coalesce(id, 'null') from config")),
                 QStringLiteral("first:9:null"));

        PrinterQuery printers(db);
        printers.open();
        // This printer gets no key either, so the query has to find its own new row again without
        // one.
        printers.append(QStringLiteral("Kitchen"));
        // Row 0 was read from the file and row 1 was added by this query; both must be open to
        // changes in the same way.
        for (int row : {0, 1}) {
            printers.setItemTypeIds(row, QStringLiteral("3"));
            printers.setPrinterName(row, printers.rows()[size_t(row)].printer_name + u'2');
        }
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select group_concat(printer_name || ':' || "
                                            "item_type_ids, '|') from (select * from printer "
                                            "order by rowid)")),
                 QStringLiteral("Bar2:3|Kitchen2:3"));
        // The last row goes first, so that index 0 still means the same printer afterwards.
        printers.remove(1);
        printers.remove(0);
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select count(*) from printer")),
                 QStringLiteral("0"));
    }

    // A delete that matches no row is no error for SQLite, so the query has to notice by itself
    // that nothing happened and say so with the printer's name.
    void removingAVanishedPrinterFails()
    {
        ProgramFolderFixture folder;
        folder.writeConfig();
        folder.addPrinter(QStringLiteral("Bar"));
        ConfigDatabase& db = open(folder);
        PrinterQuery printers(db);
        printers.open();
        // Done behind the query's back: its list still holds Bar, though the file no longer does.
        sqliteExec(folder.configDb(), QStringLiteral("delete from printer"));
        const QString message = errorOf([&] { printers.remove(0); });
        QVERIFY2(message.contains(u"nothing was removed"), qPrintable(message));
        QVERIFY2(message.contains(u"\"Bar\""), qPrintable(message));
        // A failed removal leaves the list as it was, even though the row is already gone from the
        // file.
        QCOMPARE(printers.count(), 1);
    }

    // A write through a trigger looks just like one that hit nothing if only SQLite's count of
    // changes is asked. The query must accept the first and still report the second, and the end
    // of this test checks both on the same view.
    void viewsWithInsteadOfTriggersAreWritten()
    {
        // Both tables behind views that write through INSTEAD OF triggers: SQLite counts no
        // change for such a statement, yet the row read is written.
        ProgramFolderFixture folder;
        folder.writeConfig();
        folder.addPrinter(QStringLiteral("Bar"), QStringLiteral("1"));
        folder.addPrinter(QStringLiteral("Kitchen"), QStringLiteral("2"));
        // The triggers find their row by its key, and the one on config passes on the server only,
        // which is why the server is the field posted below.
        sqliteExec(folder.configDb(),
                   QStringLiteral(
                       "alter table config rename to config_base;"
                       "create view config as select * from config_base;"
                       "create trigger config_update instead of update on config begin "
                       "update config_base set server = new.server where id = old.id; end;"
                       "alter table printer rename to printer_base;"
                       "create view printer as select * from printer_base;"
                       "create trigger printer_update instead of update on printer begin "
                       "update printer_base set printer_name = new.printer_name, item_type_ids = "
                       "new.item_type_ids where printer_id = old.printer_id; end;"
                       "create trigger printer_delete instead of delete on printer begin "
                       "delete from printer_base where printer_id = old.printer_id; end;"));
        ConfigDatabase& db = open(folder);
        ConfigQuery config(db, true);
        config.open();
        ConfigRow edited = config.row();
        edited.server = QStringLiteral("db.example");
        config.post(edited, ConfigQuery::Server);
        // Read from the table behind the view, to prove that the trigger carried the value all the
        // way down.
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select server from config_base")),
                 QStringLiteral("db.example"));

        PrinterQuery printers(db);
        printers.open();
        QCOMPARE(printers.count(), 2);
        // Two setters in a row on the same printer: the trigger writes both columns each time, so
        // the second must not bring the old name back.
        printers.setPrinterName(0, QStringLiteral("Grill"));
        printers.setItemTypeIds(0, QStringLiteral("3,4"));
        printers.remove(1);
        QCOMPARE(printers.count(), 1);
        QCOMPARE(sqliteValue(folder.configDb(),
                             QStringLiteral("select group_concat(printer_name || ':' || "
                                            "item_type_ids, '|') from printer_base")),
                 QStringLiteral("Grill:3,4"));

        // A key that the view no longer shows still writes nothing and says so.
        sqliteExec(folder.configDb(), QStringLiteral("delete from printer_base"));
        // The list still holds Grill, but its key is no longer in the view.
        const QString message = errorOf([&] { printers.setItemTypeIds(0, QStringLiteral("5")); });
        QVERIFY2(message.contains(u"nothing was saved"), qPrintable(message));
    }

    void replacedFileIsNotWrittenBehindItsBack()
    {
        // The file is replaced (renamed over) while the connection is open: nothing goes into
        // the old file that no one reads again, and the message says what happened instead of
        // blaming the file's permissions ("attempt to write a readonly database").
        ProgramFolderFixture folder;
        folder.writeConfig();
        folder.addPrinter(QStringLiteral("Bar"));
        ConfigDatabase& db = open(folder);
        ConfigQuery config(db, true);
        config.open();
        PrinterQuery printers(db);
        printers.open();

        // The copy lies in the same folder, so that the rename stays within one file system and
        // replaces the file in a single step.
        const QString copy = folder.configDb() + QStringLiteral(".new");
        QVERIFY(QFile::copy(folder.configDb(), copy));
        // std::rename replaces an existing file on POSIX systems, while QFile::rename refuses to.
        // The open connection keeps the old file, which now has no name.
        QVERIFY(std::rename(QFile::encodeName(copy).constData(),
                            QFile::encodeName(folder.configDb()).constData()) == 0);

        ConfigRow edited = config.row();
        edited.server = QStringLiteral("db.example");
        const QString message = errorOf([&] { config.post(edited, ConfigQuery::Server); });
        QVERIFY2(message.contains(u"replaced"), qPrintable(message));
        QVERIFY2(message.contains(u"nothing was saved"), qPrintable(message));
        // An insert has no earlier row that could turn out to be missing, so it needs the check
        // for a replaced file just as much as an update does.
        QVERIFY2(errorOf([&] { printers.append(QStringLiteral("Grill")); }).contains(u"replaced"),
                 "an insert is refused as well");
        // Opened by its path, this is the new file. It still has the server and the single printer
        // that were copied, so neither refused write got into it.
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select server from config")),
                 QStringLiteral("127.0.0.1"));
        QCOMPARE(sqliteValue(folder.configDb(), QStringLiteral("select count(*) from printer")),
                 QStringLiteral("1"));
    }

    // The counterpart of removingAVanishedPrinterFails for an update: SQLite reports success when
    // no row matches, and the operator must not be told that the list was saved.
    void vanishedRowIsNotReportedAsSaved()
    {
        ProgramFolderFixture folder;
        folder.writeConfig();
        sqliteExec(folder.configDb(), QStringLiteral("insert into printer (printer_name) values "
                                                     "('Bar')"));
        ConfigDatabase& db = open(folder);
        PrinterQuery printers(db);
        printers.open();
        // The row goes after it was read, so the query holds an index that is valid in memory but
        // has nothing behind it in the file.
        sqliteExec(folder.configDb(), QStringLiteral("delete from printer"));
        const QString message = errorOf([&] { printers.setItemTypeIds(0, QStringLiteral("1")); });
        QVERIFY2(message.contains(u"nothing was saved"), qPrintable(message));
    }
};

// Gives the tests a QCoreApplication without a GUI, so they also run where there is no display.
QTEST_GUILESS_MAIN(TestConfigDatabase)
#include "tst_configdatabase.moc"
