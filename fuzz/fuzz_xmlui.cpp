// SPDX-License-Identifier: Apache-2.0
// Arbitrary bytes as a layout for the UI framework's loader. Whatever the input, the loader either
// refuses it with exactly one logged reason and leaves no widget behind, or, logging nothing, builds
// a window whose widget tree has, element for element and in order, the classes and object names of
// the layout's first window element (spacers are layout items, not widgets).
#include "hostapi/kuifw/kuiframewindow.h"
#include "hostapi/kuifw/metafuncwrapper.h"
#include "kuifw/kuixmlui.h"
#include "lxbase/lxlogsink.h"

#include <QApplication>
#include <QXmlStreamReader>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Registered under the popup's class name, so that the popup's own layout builds in full.
const QString windowClass = QStringLiteral("ZgNotifyChannelTipFrame");
const QString spacerClass = QStringLiteral("KuiSpacerItem");

KuiFrameWindow *createWindow(QWidget *parent)
{
    return new KuiFrameWindow(parent);
}

int g_loggedLines = 0;

struct Node
{
    QString className;
    QString objectName;
    std::vector<Node> children;
};

// The oracle's own reading of the document, without recursion so that any depth reads. False when it
// is not well-formed.
bool readDocument(const QByteArray &bytes, Node &root)
{
    QXmlStreamReader xml(bytes);
    std::vector<Node *> open;
    bool seenRoot = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            Node node{xml.name().toString(), xml.attributes().value(QLatin1String("objectName")).toString(), {}};
            if (open.empty()) {
                root = std::move(node);
                seenRoot = true;
                open.push_back(&root);
            } else {
                open.back()->children.push_back(std::move(node));
                open.push_back(&open.back()->children.back());
            }
        } else if (token == QXmlStreamReader::EndElement) {
            open.pop_back();
        }
    }
    return seenRoot && !xml.hasError();
}

bool matches(const QWidget &widget, const Node &node)
{
    if (QString::fromLatin1(widget.metaObject()->className()) != node.className
        || widget.objectName() != node.objectName)
        return false;
    const QList<QWidget *> widgets = widget.findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    qsizetype index = 0;
    for (const Node &child : node.children) {
        if (child.className == spacerClass)
            continue;
        if (index == widgets.size() || !matches(*widgets.at(index), child))
            return false;
        ++index;
    }
    return index == widgets.size();
}

void prepare()
{
    static int argc = 1;
    static char name[] = "fuzz_xmlui";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv); // lives as long as the process
    static KuiDynamicCreateDataNode node{windowClass, &createWindow};
    MetaFuncWrapper<KuiFrameWindow>::Handlers().insert(node.className, &node);
    lxbase::setLogSink([](const lxbase::LogLine &) { ++g_loggedLines; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool prepared = (prepare(), true);
    (void)prepared;

    const QByteArray layout(reinterpret_cast<const char *>(data), qsizetype(size));
    QWidget parent;
    g_loggedLines = 0;
    std::unique_ptr<KuiFrameWindow> window(kuifw::xmlui::createFromData(layout, QString(), &parent, "fuzz"));

    if (!window) {
        if (g_loggedLines != 1 || !parent.children().isEmpty())
            std::abort();
        return 0;
    }
    Node root;
    if (g_loggedLines != 0 || !readDocument(layout, root) || root.className != QLatin1String("xmlui")
        || root.children.empty() || root.children.front().className != windowClass)
        std::abort();
    Node expected = root.children.front();
    expected.className = QString::fromLatin1(KuiFrameWindow::staticMetaObject.className());
    if (window->parentWidget() != &parent || !matches(*window, expected))
        std::abort();
    return 0;
}
