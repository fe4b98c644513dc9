#pragma once

// Where an API message came from; commands shape their reply by it (files as raw bytes over
// HTTP, as Base64 text otherwise). Messages from the window's bridge count as WEB_SOCKET.
enum class Referrer { HTTP = 0, WEB_SOCKET = 1 };
