/*
 * Serves the API reference page, which the constructor renders once and keeps as UTF-8 bytes, so
 * each request only writes the stored bytes.
 */
#include "api/apiactionhandler.h"

#include "api/apireferencebuilder.h"

APIActionHandler::APIActionHandler(const QString &templatePath, HTWSServer *server)
    : RawActionHandler(QStringLiteral("api"))
    , server(server)
    , page(APIReferenceBuilder(templatePath, server).build().toUtf8())
{ }

bool APIActionHandler::action(QMap<QString, QString> &, QByteArray &, HttpResponse &response)
{
    response.setHeader("Content-Type", "text/html; charset=UTF-8");
    // The length is the byte count of the UTF-8 page, not its character count.
    response.setHeader("Content-Length", QByteArray::number(page.size()));
    response.write(page, true);
    return true;
}
