// SPDX-License-Identifier: MIT
#pragma once

// A test-only image format whose decoder tells the test what the texture loader is doing.
// A file holds "GATE <width> <height> <#rrggbb>" and its own path, and decodes to a plain image
// of that colour; its reader tells the size before decoding. Every decode is recorded, and a
// decode of a held path waits inside the decoder (on the loader thread) until the test
// releases it.

#include <QColor>
#include <QString>
#include <QStringList>

namespace GateImageFormat {

bool write(const QString& path, int width, int height, const QColor& colour);

void hold(const QString& path);
void release(const QString& path);
void releaseAll(); // lets every held decode go; keeps the record of decodes
// True once a decode of path has entered the decoder and not left it, within timeoutMs.
bool waitUntilDecoding(const QString& path, int timeoutMs);

QStringList decodes(); // paths whose decoding began, in order
int maxConcurrent();   // most decodes seen inside the decoder at the same time
void reset();

} // namespace GateImageFormat
