#pragma once

#include <QString>

namespace kalvo {

// The text that stands for a masked secret.
inline constexpr QStringView maskedSecret = u"********";

// Pieces of a secret shorter than this may stay in a text: "word" in a password must not
// blank every "password" of a message, but no longer piece may ever show.
inline constexpr qsizetype secretPieceLength = 4;

// Returns text with every trace of secret replaced by asterisks, for texts that a server or
// a library built from something the secret may have been typed into (a user or database
// name): every stretch of text made of pieces of secretPieceLength characters or more of
// the secret (so also a secret the server cut to its name length, 63 bytes), compared with
// runs of white space folded to one blank on both sides, and also in the forms a server
// writes it in: quotes (' and ") and backslashes doubled, or its UTF-8 bytes read as
// Windows-1252. A secret shorter than secretPieceLength is masked where it occurs whole.
// An empty secret leaves text as it is.
QString maskSecret(const QString& text, const QString& secret);

} // namespace kalvo
