#pragma once

#include <QObject>

class ComponentRoot;

// Hands the component's data reports to the host's data-report interface.
class DataReportHelper : public QObject
{
    Q_OBJECT

public:
    // The one helper of the module, built on first use.
    static DataReportHelper *instance();

    void setRoot(ComponentRoot *root);

private:
    DataReportHelper() = default;

    ComponentRoot *m_root = nullptr;
};
