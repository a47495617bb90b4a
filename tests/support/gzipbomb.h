#pragma once

#include <QByteArray>

// A gzip body that inflates to this many zero bytes (about a thousandth of it on the wire), built a
// mebibyte at a time; empty when compression fails.
QByteArray gzipOfZeros(qint64 inflatedBytes);
