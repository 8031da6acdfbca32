// A program that pastes the clipboard slowly, to hold a transfer open, or
// several targets at once:
//   slow_paste TARGET OUT pause     takes the first increment, prints "paused",
//                                   waits for a line on standard input, then
//                                   takes the rest and writes it all to OUT
//   slow_paste TARGET OUT abandon   takes the first increment and ends
//   slow_paste multiple BMP PNG     asks for image/bmp, image/png and TIMESTAMP
//                                   in one MULTIPLE request, takes the two
//                                   pictures' increments as they come, writes
//                                   them to BMP and PNG, and prints the targets
//                                   the owner refused
// Exits 1 when the paste is refused, stalls for 20 s or is not incremental.
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

xcb_connection_t* c;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "slow_paste: %s\n", why.c_str());
  std::exit(1);
}

xcb_atom_t Atom(const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
  if (reply == nullptr) Fail(std::string("no atom ") + name);
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// The next event of this type, waiting at most 20 s.
xcb_generic_event_t* Next(std::uint8_t type) {
  xcb_flush(c);
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == type) return event;
      if (event->response_type == 0) Fail("an X error");
      std::free(event);
    }
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    if (::poll(&fd, 1, 20000) == 0) Fail("the owner stalled");
    if (xcb_connection_has_error(c)) Fail("the connection broke");
  }
}

// Reads and deletes the property: its type, and its bytes appended to `into`.
xcb_atom_t Take(xcb_window_t window, xcb_atom_t property, std::vector<char>& into, std::size_t* taken = nullptr) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 28),
                             nullptr);
  if (reply == nullptr) Fail("the property cannot be read");
  const auto n = std::size_t(xcb_get_property_value_length(reply));
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
  into.insert(into.end(), bytes, bytes + n);
  if (taken != nullptr) *taken = n;
  const xcb_atom_t type = reply->type;
  std::free(reply);
  return type;
}

}  // namespace

void Write(const char* path, const std::vector<char>& data) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr || std::fwrite(data.data(), 1, data.size(), out) != data.size() || std::fclose(out) != 0)
    Fail("cannot write the paste");
}

// MULTIPLE: both pictures' increments, interleaved as the owner puts them.
int Multiple(xcb_window_t window, const char* bmpPath, const char* pngPath) {
  const xcb_atom_t bmp = Atom("image/bmp"), png = Atom("image/png"), timestamp = Atom("TIMESTAMP");
  const xcb_atom_t bmpProperty = Atom("SLOW_PASTE_BMP"), pngProperty = Atom("SLOW_PASTE_PNG"), timeProperty = Atom("SLOW_PASTE_TIME");
  const xcb_atom_t request = Atom("SLOW_PASTE_MULTIPLE"), pair = Atom("ATOM_PAIR");
  const xcb_atom_t asked[] = {bmp, bmpProperty, png, pngProperty, timestamp, timeProperty};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, request, pair, 32, 6, asked);
  xcb_convert_selection(c, window, Atom("CLIPBOARD"), Atom("MULTIPLE"), request, XCB_CURRENT_TIME);
  auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(Next(XCB_SELECTION_NOTIFY));
  if (notify->property == XCB_ATOM_NONE) Fail("the paste was refused");
  std::free(notify);
  std::vector<char> answered;
  Take(window, request, answered);
  const auto* pairs = reinterpret_cast<const xcb_atom_t*>(answered.data());
  for (std::size_t i = 0; i + 1 < answered.size() / 4; i += 2)
    if (pairs[i + 1] == XCB_ATOM_NONE) std::printf("refused %s\n", pairs[i] == timestamp ? "TIMESTAMP" : "a picture");
  std::vector<char> bmpData, pngData, ignored;
  if (Take(window, bmpProperty, ignored) != Atom("INCR") || Take(window, pngProperty, ignored) != Atom("INCR"))
    Fail("the pictures are not incremental");
  bool bmpDone = false, pngDone = false;
  while (!bmpDone || !pngDone) {
    auto* event = reinterpret_cast<xcb_property_notify_event_t*>(Next(XCB_PROPERTY_NOTIFY));
    const xcb_atom_t atom = event->atom;
    const bool put = event->state == XCB_PROPERTY_NEW_VALUE;
    std::free(event);
    if (!put || (atom != bmpProperty && atom != pngProperty)) continue;
    std::size_t taken = 0;
    Take(window, atom, atom == bmpProperty ? bmpData : pngData, &taken);
    if (taken == 0) (atom == bmpProperty ? bmpDone : pngDone) = true;
  }
  Write(bmpPath, bmpData);
  Write(pngPath, pngData);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) Fail("usage: slow_paste TARGET OUT pause|abandon, or slow_paste multiple BMP PNG");
  const std::string mode = argv[3];
  c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) Fail("no display");
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, XCB_CW_EVENT_MASK, &events);
  if (std::string(argv[1]) == "multiple") return Multiple(window, argv[2], argv[3]);
  const xcb_atom_t property = Atom("SLOW_PASTE");
  xcb_convert_selection(c, window, Atom("CLIPBOARD"), Atom(argv[1]), property, XCB_CURRENT_TIME);
  auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(Next(XCB_SELECTION_NOTIFY));
  if (notify->property == XCB_ATOM_NONE) Fail("the paste was refused");
  std::free(notify);

  std::vector<char> data;
  if (Take(window, property, data) != Atom("INCR")) Fail("the paste is not incremental");
  data.clear();
  for (int increments = 0;; ++increments) {
    for (;;) {  // until the owner put the next increment
      auto* event = reinterpret_cast<xcb_property_notify_event_t*>(Next(XCB_PROPERTY_NOTIFY));
      const bool put = event->atom == property && event->state == XCB_PROPERTY_NEW_VALUE;
      std::free(event);
      if (put) break;
    }
    std::size_t taken = 0;
    Take(window, property, data, &taken);
    if (taken == 0) break;
    if (increments == 0) {
      if (mode == "abandon") {
        std::puts("abandoned");
        return 0;  // the window goes with the connection
      }
      std::puts("paused");
      std::fflush(stdout);
      std::string line;
      std::getline(std::cin, line);
    }
  }
  Write(argv[2], data);
  return 0;
}
