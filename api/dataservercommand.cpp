#include "api/dataservercommand.h"

DataServerCommand::DataServerCommand(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : HTWSCommand(parent, category)
    , m_context(context)
{ }
