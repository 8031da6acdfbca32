#pragma once

namespace platform {

// On X11, serves another program's paste of a large bitmap from the clipboard
// itself, instead of Qt: each paste on its own connection and threads, the
// encoding running while the bytes already go out, in increments of 1 MiB
// (or what the server takes in one request, if less); a MULTIPLE request
// naming a picture's format is served whole so, its other targets refused.
// A paste lets go of the picture and its connection as it ends. Qt keeps
// the clipboard's ownership, its list of formats, every small paste and
// every other request; other platforms are left to Qt entirely. Idempotent;
// does nothing off X11.
void ServeLargePastesOnX11();

}  // namespace platform
