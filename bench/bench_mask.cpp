// Masking the password out of a long message (1 MiB) with a long password (100 characters),
// against a floor measured in the same run: the same message masked with a password of four
// characters, one piece. The ratio shows what the password's length adds; the time should
// grow with the message plus the password, not with their product.
#include "common/SecretMask.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

using namespace kalvo;

namespace {

constexpr int rounds = 5;

// The fastest of a few runs of each, in nanoseconds, the two taking turns: the machine is
// shared and noisy.
template <class F, class G> std::pair<qint64, qint64> fastest(F&& f, G&& g)
{
    qint64 bestF = std::numeric_limits<qint64>::max();
    qint64 bestG = bestF;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer clock;
        clock.start();
        f();
        bestF = std::min(bestF, clock.nsecsElapsed());
        clock.start();
        g();
        bestG = std::min(bestG, clock.nsecsElapsed());
    }
    return {bestF, bestG};
}

} // namespace

int main()
{
    // Digits and signs that the message's words do not hold, so that both passwords leave
    // the same text; quotes and a backslash, so that every spelling a server may write it in
    // (doubled quotes, doubled backslashes) is looked for too.
    const QString alphabet = QStringLiteral("0123456789#$%&*+-/=?'\"\\");
    QString longSecret;
    for (int i = 0; i < 100; ++i)
        longSecret += alphabet[(i * 7) % alphabet.size()];
    const QString shortSecret = QStringLiteral("7#?0");

    // A message full of near misses: three characters of the password among ordinary words.
    QString message;
    message.reserve(1 << 20);
    for (int i = 0; message.size() < (1 << 20); ++i)
        message += QStringLiteral("could not connect: ") + longSecret.mid(i % 97, 3) + u' ';

    qsizetype sink = 0;
    const auto [floor, masked] = fastest([&] { sink += maskSecret(message, shortSecret).size(); },
                                         [&] { sink += maskSecret(message, longSecret).size(); });
    std::printf("mask 1 MiB message, 100-character password: %.1f x the 4-character floor "
                "(floor %.1f ms)\n",
                double(masked) / double(floor), double(floor) / 1e6);
    return sink > 0 ? 0 : 1;
}
