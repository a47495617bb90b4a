/*
 * Holds the module's single report helper and its root pointer.
 */
#include "datareporthelper.h"

DataReportHelper *DataReportHelper::instance()
{
    static DataReportHelper helper;
    return &helper;
}

void DataReportHelper::setRoot(ComponentRoot *root)
{
    m_root = root;
}
