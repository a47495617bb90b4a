// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>

// A gzip body that inflates to this many zero bytes (about a thousandth of it on the wire), built a
// mebibyte at a time; empty when compression fails.
QByteArray gzipOfZeros(qint64 inflatedBytes);

// The data gzip-compressed, as a server sends a body of "Content-Encoding: gzip"; empty when
// compression fails.
QByteArray gzipOf(const QByteArray &data);

// A brotli body ("Content-Encoding: br") that decodes to this many zero bytes, a few hundred bytes on
// the wire for a gibibyte; empty when compression fails.
QByteArray brotliOfZeros(qint64 decodedBytes);
