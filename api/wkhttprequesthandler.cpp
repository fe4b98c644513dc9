/*
 * Forwards each request to the server's path routing, and does nothing once the server is
 * destroyed, since QPointer becomes null.
 */
#include "api/wkhttprequesthandler.h"

#include "api/httprequest.h"
#include "api/wkhttpserver.h"

WkHttpRequestHandler::WkHttpRequestHandler(WkHttpServer *server)
    : server(server)
{ }

void WkHttpRequestHandler::service(HttpRequest &request, HttpResponse &response)
{
    if (server)
        server->action(request.path, request, response);
}
