// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QCache>
#include <QStaticText>
#include <QString>

class QFont;

// Lines of text measured and laid out once per font, text and width, for every widget that shows
// them: a popup built anew each time shows the same lines again, and shaping a line costs more than
// drawing it.
class KuiTextLineCache
{
public:
    static KuiTextLineCache &instance();

    int width(const QFont &font, const QString &text);
    // The text laid out as plain text on one line, cut with an ellipsis to fit within the width.
    QStaticText line(const QFont &font, const QString &text, int width);

private:
    KuiTextLineCache();
    // Laid-out lines hold on to the fonts' engines, which go with the application object.
    static void forgetLines();

    QCache<QString, int> m_widths{kMaxLines};
    QCache<QString, QStaticText> m_lines{kMaxLines};

    // Far more than the lines on screen at once; bounded, since texts keep coming from the network.
    static constexpr int kMaxLines = 64;
};
