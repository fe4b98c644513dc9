/*
 * Gives the program's commands their API context, and finds the node index under which the context
 * lists a core by scanning the nodes in order; with no context the result is -1.
 */
#include "api/dataservercommand.h"

#include "api/apicontext.h"

DataServerCommand::DataServerCommand(
    ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : HTWSCommand(parent, category)
    , m_context(context)
{ }

int DataServerCommand::nodeIndexOf(const CortexCore *core) const
{
    const int nodes = m_context ? m_context->nodeCount() : 0;
    for (int node = 0; node < nodes; ++node)
        if (m_context->core(node) == core)
            return node;
    return -1;
}
