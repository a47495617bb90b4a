#pragma once

#include "tipinfo.h"

#include "hostapi/channelrow.h"
#include "hostapi/interfaceptr.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class ComponentRoot;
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
    bool requestTipDatas();
    bool makeRequestUrl(QString &url);
    bool isNewUser();
    int channelType();
    bool sonChannelType(QString &typeString);
    // The top channel's row; null without the channel information or the row.
    InterfacePtr<ChannelRow> topChannelRow();

    bool loadTipDatas(const char *text);
    void parseLinkUrl();

    bool needDownloadImage();
    void requestTipImage();
    bool cacheDownloadedImage(const QByteArray &body);
    QString failureImage() const;

    void showTipWidget();
    void reportShownTip();
    void closeTipFrame();
    QString tipEventText(const char *format) const;

    void stopTimer(int &timerId);

    ComponentRoot *m_root = nullptr;
    std::unique_ptr<RemindStore> m_remindStore;
    QPointer<ZgNotifyChannelTipFrame> m_tipFrame;
    std::uint32_t m_miscInfoValue = 0;
    std::uint64_t m_uid = 0;
    QString m_imageCacheFolder;
    QString m_imagePath;
    int m_delayTimerId = 0;
    int m_showTimerId = 0;
    TipInfo m_tip;
    QString m_linkAction;
    QString m_linkArgument;
    QString m_fromText = QStringLiteral("from_channel_tips");
};
