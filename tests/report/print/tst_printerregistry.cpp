/*
 * Drives PrinterRegistry with a made-up list of installed printers that a test can change midway
 * and whose reads it can count. A test keeps one handle on the shared FakeSystem while the
 * registry owns the FakeSource that reads it. The cases follow a name through the registry: a
 * match in the list already read, a fresh read on a miss, then a fallback to the chosen printer,
 * the system default or the first one. The last test swaps in a source that blocks, to show that
 * one thread's slow read does not hold up another.
 */
#include "report/print/PrintErrors.h"
#include "report/print/PrinterRegistry.h"

#include <QSemaphore>
#include <QTest>
#include <future>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using kalvo::report::InstalledPrinters;
using kalvo::report::NoPrintersError;
using kalvo::report::PrinterRegistry;
using kalvo::report::PrinterSource;

namespace {

// What the "system" has installed, changeable while a registry holds the source.
struct FakeSystem
{
    InstalledPrinters installed;
    // Counts calls of read(), which is how the tests tell a cached answer from a fresh one.
    int reads = 0;
};

// The registry takes its source as a unique_ptr, so the test could not reach the list afterwards;
// the shared_ptr keeps it within reach of both.
class FakeSource final : public PrinterSource
{
public:
    explicit FakeSource(std::shared_ptr<FakeSystem> system) : m_system(std::move(system)) {}
    // Returns a copy, so a later change to the system stays unseen by the registry until it reads
    // again.
    InstalledPrinters read() override
    {
        ++m_system->reads;
        return m_system->installed;
    }

private:
    std::shared_ptr<FakeSystem> m_system;
};

// The default name is taken as given and need not be among the names; several cases depend on
// that.
std::shared_ptr<FakeSystem> makeSystem(const QStringList& names, const QString& defaultName)
{
    auto system = std::make_shared<FakeSystem>();
    system->installed.names = names;
    system->installed.defaultName = defaultName;
    return system;
}

} // namespace

class TestPrinterRegistry : public QObject
{
    Q_OBJECT

private slots:
    void lookup_data();
    void lookup();
    void readLazilyAndOnce();
    void missRereadsOnceBeforeFallingBack();
    void installedAfterFirstReadIsFound();
    void noneInstalled();
    void noneInstalledThenOneIsInstalled();
    void chosenPrinterStaysAfterReread();
    void unchosenCurrentFollowsNewDefault();
    void listingReadsAfreshAndKeepsTheCurrentPrinter_data();
    void listingReadsAfreshAndKeepsTheCurrentPrinter();
    void slowListingOnOneThreadHoldsUpNoOther();
};

// Each row resolves the targets in turn on one registry and expects the printer chosen for
// each.
void TestPrinterRegistry::lookup_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("defaultName");
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QStringList>("expected");

    const QStringList kitchenBar{u"Kitchen"_s, u"Bar"_s};
    QTest::newRow("exact name") << kitchenBar << "Kitchen" << QStringList{u"Bar"_s}
                                << QStringList{u"Bar"_s};
    // The answer is the installed spelling, not the one asked for.
    QTest::newRow("other letter case")
        << kitchenBar << "Kitchen" << QStringList{u"bAR"_s} << QStringList{u"Bar"_s};
    // Bar is the default but not the first in the list, so the row tells the two fallbacks apart.
    QTest::newRow("unknown name goes to the default")
        << kitchenBar << "Bar" << QStringList{u"Pastry"_s} << QStringList{u"Bar"_s};
    // After bar is found, both unknown names stay with Bar although the system default is Kitchen.
    // "Default" has no special meaning here; it is one more name that is not installed.
    QTest::newRow("unknown name goes to the printer chosen last")
        << kitchenBar << "Kitchen" << QStringList{u"bar"_s, u"Pastry"_s, u"Default"_s}
        << QStringList{u"Bar"_s, u"Bar"_s, u"Bar"_s};
    QTest::newRow("found name replaces the chosen one")
        << kitchenBar << "Kitchen" << QStringList{u"Bar"_s, u"KITCHEN"_s, u"x"_s}
        << QStringList{u"Bar"_s, u"Kitchen"_s, u"Kitchen"_s};
    QTest::newRow("default not installed: first printer")
        << QStringList{u"Bar"_s, u"Kitchen"_s} << "Office" << QStringList{u"Pastry"_s}
        << QStringList{u"Bar"_s};
    // An empty target is a miss like any other, and with no default the first printer in the list
    // is taken.
    QTest::newRow("no default: first printer")
        << kitchenBar << "" << QStringList{u""_s} << QStringList{u"Kitchen"_s};
    QTest::newRow("default in other letter case")
        << kitchenBar << "BAR" << QStringList{u"?"_s} << QStringList{u"Bar"_s};
    // "bar" matches the second printer exactly. "Bar" has no exact match and takes the first that
    // differs in case alone, BAR, even though bar was chosen just before.
    QTest::newRow("exact spelling wins over letter case")
        << QStringList{u"BAR"_s, u"bar"_s} << "" << QStringList{u"bar"_s, u"Bar"_s}
        << QStringList{u"bar"_s, u"BAR"_s};
    QTest::newRow("names with blanks and backslashes")
        << QStringList{u"\\\\pos\\EPSON TM-T82 Receipt"_s, u"Bar"_s} << "Bar"
        << QStringList{u"\\\\POS\\epson tm-t82 receipt"_s}
        << QStringList{u"\\\\pos\\EPSON TM-T82 Receipt"_s};
    // Matching by the beginning of a name would give Kitchen, so the default is set to Bar to
    // expose it.
    QTest::newRow("no partial match")
        << kitchenBar << "Bar" << QStringList{u"Kitch"_s} << QStringList{u"Bar"_s};
}

void TestPrinterRegistry::lookup()
{
    QFETCH(QStringList, installed);
    QFETCH(QString, defaultName);
    QFETCH(QStringList, targets);
    QFETCH(QStringList, expected);

    // One registry per row, because each target's result depends on what the targets before it
    // chose.
    PrinterRegistry registry(std::make_unique<FakeSource>(makeSystem(installed, defaultName)));
    QStringList chosen;
    for (const QString& target : targets) {
        chosen.append(registry.resolve(target));
        // A fallback has to show up as the current printer too, not just a name that was found.
        QCOMPARE(registry.currentPrinter(), chosen.constLast());
    }
    QCOMPARE(chosen, expected);
}

void TestPrinterRegistry::readLazilyAndOnce()
{
    auto system = makeSystem({u"Kitchen"_s, u"Bar"_s}, u"Kitchen"_s);
    PrinterRegistry registry(std::make_unique<FakeSource>(system));
    QCOMPARE(system->reads, 0);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    QCOMPARE(registry.printerNames(), (QStringList{u"Kitchen"_s, u"Bar"_s}));
    QCOMPARE(registry.currentPrinter(), u"Kitchen"_s);
    QCOMPARE(registry.resolve(u"bar"_s), u"Bar"_s);
    QCOMPARE(registry.resolve(u"Kitchen"_s), u"Kitchen"_s);
    // Names found in the list, in whatever letter case, cost no further read.
    QCOMPARE(system->reads, 1);
}

void TestPrinterRegistry::missRereadsOnceBeforeFallingBack()
{
    auto system = makeSystem({u"Kitchen"_s, u"Bar"_s}, u"Kitchen"_s);
    PrinterRegistry registry(std::make_unique<FakeSource>(system));
    QCOMPARE(registry.resolve(u"Pastry"_s), u"Kitchen"_s);
    QCOMPARE(system->reads, 2); // the first read, then one more for the miss
    // A miss is not remembered: the same unknown name causes another read, in case the printer has
    // been installed since.
    QCOMPARE(registry.resolve(u"Pastry"_s), u"Kitchen"_s);
    QCOMPARE(system->reads, 3);
    QCOMPARE(registry.resolve(u"Bar"_s), u"Bar"_s);
    QCOMPARE(system->reads, 3);
}

void TestPrinterRegistry::installedAfterFirstReadIsFound()
{
    auto system = makeSystem({u"Kitchen"_s, u"Bar"_s}, u"Kitchen"_s);
    PrinterRegistry registry(std::make_unique<FakeSource>(system));
    QCOMPARE(registry.resolve(u"Bar"_s), u"Bar"_s);

    // The registry has already read its list by now, so the new name can be found only through the
    // read that a miss sets off.
    system->installed.names.append(u"Pastry"_s);
    QCOMPARE(registry.resolve(u"pastry"_s), u"Pastry"_s);
    QCOMPARE(registry.currentPrinter(), u"Pastry"_s);
    QVERIFY(registry.printerNames().contains(u"Pastry"_s));
}

void TestPrinterRegistry::noneInstalled()
{
    // The default is named but not installed, so it must not be handed out as a printer.
    auto system = makeSystem({}, u"Kitchen"_s);
    PrinterRegistry registry(std::make_unique<FakeSource>(system));
    // Listing the names gives an empty list instead of throwing; it is asking for a printer to use
    // that fails.
    QVERIFY(registry.printerNames().isEmpty());
    try {
        registry.resolve(u"Kitchen"_s);
        QFAIL("a printer was chosen with none installed");
    } catch (const NoPrintersError& e) {
        QCOMPARE(e.message(), u"No printers installed."_s);
    }
    QVERIFY_THROWS_EXCEPTION(NoPrintersError, registry.currentPrinter());
}

void TestPrinterRegistry::noneInstalledThenOneIsInstalled()
{
    auto system = makeSystem({}, QString());
    PrinterRegistry registry(std::make_unique<FakeSource>(system));
    QVERIFY_THROWS_EXCEPTION(NoPrintersError, registry.resolve(u"Bar"_s));

    system->installed.names = QStringList{u"Kitchen"_s};
    // Not the name asked for, but now there is a printer to fall back to.
    QCOMPARE(registry.resolve(u"Bar"_s), u"Kitchen"_s);

    // Having fallen back to Kitchen before does not keep it available once the next read finds no
    // printers.
    system->installed.names.clear();
    QVERIFY_THROWS_EXCEPTION(NoPrintersError, registry.resolve(u"Bar"_s));
}

// A printer a ticket chose and that has since gone stays current: sending to it then fails
// with "not valid" instead of the ticket quietly coming out elsewhere.
void TestPrinterRegistry::chosenPrinterStaysAfterReread()
{
    auto system = makeSystem({u"Kitchen"_s, u"Bar"_s}, u"Kitchen"_s);
    PrinterRegistry registry(std::make_unique<FakeSource>(system));
    QCOMPARE(registry.resolve(u"Bar"_s), u"Bar"_s);
    system->installed.names = QStringList{u"Kitchen"_s};
    // Pastry is missing, so the list is read again and now lacks Bar, yet Bar is still returned
    // because a ticket chose it. The next line shows that the list itself was replaced.
    QCOMPARE(registry.resolve(u"Pastry"_s), u"Bar"_s);
    QCOMPARE(registry.printerNames(), QStringList{u"Kitchen"_s});
}

void TestPrinterRegistry::unchosenCurrentFollowsNewDefault()
{
    auto system = makeSystem({u"Kitchen"_s, u"Bar"_s}, u"Kitchen"_s);
    PrinterRegistry registry(std::make_unique<FakeSource>(system));
    QCOMPARE(registry.currentPrinter(), u"Kitchen"_s);
    // Kitchen was current merely as the default and no ticket asked for it, so the read that the
    // miss for Office sets off may replace it with the new default.
    system->installed = InstalledPrinters{{u"Bar"_s, u"Pastry"_s}, u"Pastry"_s};
    QCOMPARE(registry.resolve(u"Office"_s), u"Pastry"_s);
}

// The Add Printer list reads the installed printers every time it opens; what it reads never
// moves a ticket to another printer, whether a ticket chose the current one or not.
void TestPrinterRegistry::listingReadsAfreshAndKeepsTheCurrentPrinter_data()
{
    QTest::addColumn<QString>("firstTarget");
    QTest::addColumn<QString>("current");
    QTest::newRow("current chosen by a ticket") << u"Bar"_s << u"Bar"_s;
    // An empty first target skips resolve(), which leaves the current printer as the default taken
    // at the first read.
    QTest::newRow("current is the first default") << QString() << u"Kitchen"_s;
}

void TestPrinterRegistry::listingReadsAfreshAndKeepsTheCurrentPrinter()
{
    QFETCH(QString, firstTarget);
    QFETCH(QString, current);
    auto system = makeSystem({u"Kitchen"_s, u"Bar"_s}, u"Kitchen"_s);
    PrinterRegistry registry(std::make_unique<FakeSource>(system));
    if (!firstTarget.isEmpty())
        QCOMPARE(registry.resolve(firstTarget), current);
    QCOMPARE(registry.currentPrinter(), current);
    // The first read has happened in both rows by now, so the counts that follow measure the
    // listings alone.
    const int reads = system->reads;

    // A printer installed meanwhile, and a new system default.
    system->installed = InstalledPrinters{{u"Kitchen"_s, u"Bar"_s, u"Pastry"_s}, u"Pastry"_s};
    QCOMPARE(registry.listInstalled(), (QStringList{u"Kitchen"_s, u"Bar"_s, u"Pastry"_s}));
    QCOMPARE(system->reads, reads + 1);
    QCOMPARE(registry.listInstalled().size(), 3);
    QCOMPARE(system->reads, reads + 2);
    // The default is now Pastry, but a listing does not move the current printer. A miss in
    // resolve() would, as long as no ticket had chosen one.
    QCOMPARE(registry.currentPrinter(), current);
    // The new printer is found without another read.
    QCOMPARE(registry.resolve(u"pastry"_s), u"Pastry"_s);
    // The listing also refreshed the names that resolve() searches, so Pastry is a plain hit.
    QCOMPARE(system->reads, reads + 2);
}

// A print thread that waits on a hung spooler for the printer list must not hold the window,
// which asks the registry for its current printer meanwhile.
void TestPrinterRegistry::slowListingOnOneThreadHoldsUpNoOther()
{
    // Blocks every read after the first until let through.
    struct GatedSource final : PrinterSource
    {
        InstalledPrinters read() override
        {
            // The first read passes, so the registry can fill its list. A later one signals that
            // it has arrived and then waits for the gate.
            if (reads++ > 0) {
                entered.release();
                gate.acquire();
            }
            InstalledPrinters installed;
            // The counter has already gone up, so the first read sees 1 and gives Kitchen alone,
            // while the second sees 2 and adds Pastry.
            installed.names = reads > 1 ? QStringList{u"Kitchen"_s, u"Pastry"_s}
                                        : QStringList{u"Kitchen"_s};
            installed.defaultName = u"Kitchen"_s;
            return installed;
        }
        // Atomic because the test's own thread makes the first read and another thread the second.
        std::atomic<int> reads{0};
        QSemaphore entered;
        QSemaphore gate;
    };
    auto owned = std::make_unique<GatedSource>();
    // Taken before the move, and valid as long as the registry lives, since that now owns the
    // source.
    GatedSource& source = *owned;
    PrinterRegistry registry(std::move(owned));
    // Uses up the read that does not block, so that the lookup of pastry is the one that gets
    // stuck.
    QCOMPARE(registry.currentPrinter(), u"Kitchen"_s);

    // Not in the list read: the print thread reads it again, and waits there.
    std::future<QString> printThread =
        std::async(std::launch::async, [&] { return registry.resolve(u"pastry"_s); });
    // Once this succeeds, the print thread is inside read(), so the question that follows is sure
    // to come during the wait.
    QVERIFY(source.entered.tryAcquire(1, 10000));

    // Asked on a thread of its own, so that a registry that blocks shows up as a timeout and does
    // not hang the test.
    std::future<QString> window =
        std::async(std::launch::async, [&] { return registry.currentPrinter(); });
    // The answer is stored and not checked at once: a failed check would return with the gate
    // still shut, and the destructor of a future from std::async waits for its thread.
    const bool answered = window.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    source.gate.release(); // whatever happened, nothing stays blocked
    QVERIFY2(answered, "the window waited for another thread's printer list");
    // The second read had not finished when this was asked, so the answer is still the old current
    // printer.
    QCOMPARE(window.get(), u"Kitchen"_s);

    // With the gate open, the read completes and its list holds Pastry, which then becomes current
    // for all threads.
    QCOMPARE(printThread.get(), u"Pastry"_s);
    QCOMPARE(registry.currentPrinter(), u"Pastry"_s);
}

QTEST_APPLESS_MAIN(TestPrinterRegistry)
#include "tst_printerregistry.moc"
