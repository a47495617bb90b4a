// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "imagecache.h"
#include "tipinfo.h"

#include "hostapi/channelrow.h"
#include "hostapi/interfaceptr.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <memory>
#include <vector>

class ComponentRoot;
class LxHttpResponse;
class LxJsonObject;
class RemindStore;
class ZgNotifyChannelTipFrame;

// Turns one channel join into at most one tip popup: waits after the join, asks the remind history,
// the tips server and the image cache, shows the popup beside the channel window and handles it.
class ZgNotifyChannelTipMgr : public QObject
{
    Q_OBJECT

public:
    explicit ZgNotifyChannelTipMgr(QObject *parent = nullptr);
    ~ZgNotifyChannelTipMgr() override;

    bool init(std::uint32_t miscInfoValue, std::uint64_t uid, ComponentRoot *root);
    void startTipTimer();
    void reset();

public slots:
    void on_tipcontent_response(bool bSuccessed);
    void on_tipimage_response(bool bSuccessed);
    void on_tipframe_click(int nWhich);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // What one cycle works on, from a join to the next join or leave; the id tells its answers and
    // popups from those of earlier cycles.
    struct TipCycle
    {
        std::uint64_t id = 0;
        std::unique_ptr<RemindStore> remindStore;
        // The one HTTP answer the cycle waits for; the tag is no help, others may share it.
        QPointer<LxHttpResponse> awaitedAnswer;
        // The tip as the tips server gave it, and what the cycle made of it. Overwritten by each
        // cycle, and read only after the cycle has set them.
        TipInfo tip;
        QString linkAction;
        QString linkArgument;
        QString imagePath;
    };

    // A popup the manager made, the cycle that showed it and its tip; it goes when the manager does.
    struct TipPopup
    {
        QPointer<ZgNotifyChannelTipFrame> frame;
        std::uint64_t cycle = 0;
        TipInfo tip;
    };

    // Every join and every leave begins a new cycle: answers and popups of an earlier one have no say.
    void beginCycle();
    void awaitAnswer(LxHttpResponse *response);
    // True once for the answer that the current cycle waits for.
    bool takeAwaitedAnswer(const QObject *sender);
    // The host's interface from the service that offers it; null without a root or the interface.
    template <typename Interface>
    InterfacePtr<Interface> hostService() const;

    bool requestTipDatas();
    bool makeRequestUrl(QString &url);
    bool isNewUser();
    int channelType();
    bool sonChannelType(QString &typeString);
    // The top channel's row; null without the channel information or the row.
    InterfacePtr<ChannelRow> topChannelRow();

    bool loadTipDatas(const char *text);
    bool parseTipInfo(const LxJsonObject &data);
    void parseLinkUrl();

    bool needDownloadImage();
    void requestTipImage();
    void showCachedImage();
    void cacheDownloadedImage(const QByteArray &body);
    // Runs work on the picture thread, then then(result, whether the cycle that ran it is still the
    // current one) on the GUI thread; with the manager the answer goes too.
    template <typename Work, typename Then>
    void offGuiThread(Work work, Then then);
    // Logs why a downloaded picture was not kept at path; true when it was.
    static bool logSaved(const QString &path, const ImageCache::Saved &saved);
    QString failureImage() const;

    void showTipWidget();
    void reportShownTip();
    // Closes the shown popup, stops its display time and reports its disappearance.
    void endShowing();
    void closePopup(ZgNotifyChannelTipFrame *frame);
    void deletePopups();
    static QString tipEventText(const char *format, const TipInfo &tip);

    void stopTimer(int &timerId);

    ComponentRoot *m_root = nullptr;
    std::uint32_t m_miscInfoValue = 0;
    std::uint64_t m_uid = 0;
    QString m_fromText = QStringLiteral("from_channel_tips");
    int m_delayTimerId = 0;
    TipCycle m_cycle;
    ImageCache m_imageCache;

    QPointer<ZgNotifyChannelTipFrame> m_tipFrame;
    int m_showTimerId = 0;
    // The tip on screen or within its display time: the show timer's disappear report names it.
    TipInfo m_shownTip;
    std::vector<TipPopup> m_popups;
    // Pictures are decoded, and downloaded ones written, here, one at a time, so that a costly picture
    // does not hold the GUI thread. Declared last, so that it is destroyed first: its destruction
    // waits for work under way, which runs the module's code.
    QThreadPool m_pictureThread;
};
