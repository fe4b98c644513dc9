#pragma once

#include <QString>

// Which web pages may drive the API through a visitor's browser. A browser names the page that
// sends a request (the Origin header; Sec-Fetch-Site on plain loads such as images, which carry
// no Origin); other programs send neither and are served as before. Without this check any web
// site the user opens could start recordings, change settings or close the program through
// 127.0.0.1. Pages of this machine (the local web interface, games unpacked into its folder)
// keep working on both ports. Pure functions; any thread.
namespace RequestOrigin {

// True for an http(s) origin whose host is this machine: "localhost", a loopback address or one
// of the machine's own addresses. False for "null" (local files, sandboxed frames) and the rest.
bool isLocalOrigin(const QString &origin);

// False when a browser sends the request for a page of another site: an Origin that is not
// local, or no Origin with Sec-Fetch-Site "cross-site". True otherwise.
bool mayDrive(const QString &origin, const QString &fetchSite);

} // namespace RequestOrigin
