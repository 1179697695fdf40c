#pragma once

#include <QString>

namespace kalvo {

// The text that stands for a masked secret.
inline constexpr QStringView maskedSecret = u"********";

// A secret cut shorter than this may stay where it was cut: three characters say little,
// and a rule for fewer would blank ordinary words.
inline constexpr qsizetype secretPieceLength = 4;

// Returns text with every trace of secret replaced by asterisks, for texts that a server or
// a library built from something the secret may have been typed into (a user or database
// name): the secret wherever it occurs, and a prefix of it of secretPieceLength characters or
// more where the text was cut after it (a server cuts a name to 63 bytes): at the text's end,
// before a quote, or before a character cut in half; such a prefix starts a word. Both are
// compared with runs of white space folded to one blank on both sides, and also in the forms
// a server writes them in: quotes (' and ") and backslashes doubled, or UTF-8 bytes read as
// Windows-1252. Other words stay as they are, also those that share letters with the secret
// ("password" with a secret "wrongpass"). An empty secret leaves text as it is.
QString maskSecret(const QString& text, const QString& secret);

} // namespace kalvo
