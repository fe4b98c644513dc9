#pragma once

#include <QString>

// Which web pages may drive the API through a visitor's browser. A browser names the page that
// sends a request (the Origin header; Sec-Fetch-Site on plain loads such as images, which carry
// no Origin); other programs send neither and are served as before. Without this check any web
// site the user opens could start recordings, change settings or close the program through
// 127.0.0.1. Pages of this machine (the local web interface, games unpacked into its folder)
// keep working on both ports. Pure functions; any thread.
namespace RequestOrigin {

// This machine, as both functions below read a host: "localhost" or a name under it, a loopback
// address, one of the machine's own addresses or its own host name (also with the local domain
// or ".local"), in any letter case, with or without a trailing dot. One rule for Host and Origin,
// so a page of this machine is taken on both ports under each of these names. Only the machine's
// own names count, never a name because it resolves to one of its addresses: that is what a
// name rebound by an attacker does.

// True for an http(s) origin whose host is this machine (with any port). False for "null"
// (local files, sandboxed frames) and the rest.
bool isLocalOrigin(const QString &origin);

// True when a Host header names this machine, with or without a port, or is empty (programs
// speaking HTTP/1.0). A web page whose name an attacker rebinds to 127.0.0.1 is sent with its
// own name in Host, so it fails here even though the browser sees no other site.
bool isLocalHost(const QString &hostHeader);

// False when a browser sends the request for a page of another site: an Origin that is not
// local, or no Origin with Sec-Fetch-Site "cross-site". True otherwise.
bool mayDrive(const QString &origin, const QString &fetchSite);

} // namespace RequestOrigin
