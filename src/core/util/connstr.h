#pragma once
// Key-value texts of the form "Key=Value;Key=Value": ADO-style connection strings and
// every other key-value text of the program (configuration values, broadcast lines),
// and the "HOST[:PORT]" of a server's Data Source.
#include <QString>

// The value of `key` in `connectionString`, or empty text when the key is not present
// (never a null QString, so that it binds as empty text, not NULL).
//
// - The text is a list of pairs separated by ";". A double quote toggles a quoted
//   state; a ";" inside double quotes belongs to the value and does not end the pair.
//   Pairs are found with the quotes taken into account, so a ";Key=" written inside a
//   quoted value is never taken for a pair of its own.
// - A pair matches when it begins with key + "=", compared without regard to case.
//   Blanks are not trimmed: " Data Source=x" is not the key "Data Source", and the key
//   "Data" does not match "Data Source=x".
// - The value runs from after that "=" to the end of the pair. When it both begins and
//   ends with a double quote (and has at least two characters), those two quotes are
//   removed; quotes inside it stay.
// - The first matching pair wins. An empty key matches nothing.
// - Malformed text: an unterminated double quote makes its pair run to the end of the
//   text, quotes included ('Data Source="C:\a;b' gives '"C:\a;b', and a key written
//   after the open quote is not found).
QString ConnectionStringValue(const QString &connectionString, const QString &key);

// `cs` with the pair of `key` set to `value`: the first pair of that key is replaced in
// place (later pairs of the same key are dropped), or the pair is appended at the end.
// The value is written as it is when it reads back unchanged, otherwise in double quotes
// (a value with a ";", or one that begins and ends with a double quote). When neither
// reads back in that place, the pair moves: to the end (a value with an odd number of
// double quotes reads back only as the last pair) or before a pair with an unterminated
// quote. The result always reads back `value` through ConnectionStringValue and keeps
// every other pair, in order, as it was.
// Throws EBrenvo when the key is empty or holds ";", "=" or a double quote, and when the
// value cannot be written so that it reads back (a ";" both inside and outside of its
// double quotes, or two pairs that would both need to be the last one).
QString ConnectionStringSet(const QString &cs, const QString &key, const QString &value);

// A server address "HOST[:PORT]" (the Data Source of a PostgreSQL connection string).
// The port is the text after the last ":" when it reads as a decimal number from 1 to
// 65535 (an optional sign and blanks around it allowed) and something stands before
// that ":"; otherwise the whole text is the host and the port is 5432. A host in square
// brackets ("[::1]:5433", "[::1]") loses them; a bare IPv6 address reads its last group
// as the port ("::1" is host ":" and port 1), so write it in brackets.
struct THostPort {
    QString host;
    int port = 0;
};
THostPort SplitHostPort(const QString &source);
