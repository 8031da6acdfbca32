#include "platform/forms/x11_paste.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/forms/clipboard.h"
#include "platform/forms/paste_pipe.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/png.h"

// Xlib's own header defines macros that clash with Qt's names; this is its one function used here.
extern "C" char* XDisplayString(Display* display);

namespace platform {

namespace {

// A picture whose 24-bit BMP file is smaller is pasted by Qt: one property holds it.
constexpr std::uint64_t kLargePasteBytes = std::uint64_t{1} << 20;
// Pastes served at once; more are left to Qt.
constexpr std::size_t kMaxTransfers = 4;
// A requestor that takes no increment for this long is given up.
constexpr auto kStallTimeout = std::chrono::seconds(10);
// An increment is at most this large, or what the server takes in one request.
// Larger ones are slower: the server and the requestor allocate each anew
// (72 MiB in Xvfb: 0.30 s by 1 MiB, 0.40 s by 4 MiB, 0.9 s by 16 MiB).
constexpr std::size_t kMaxIncrement = std::size_t{1} << 20;
// What a ChangeProperty request takes besides its data; the server counts
// a request's length in units of 4 bytes.
constexpr std::size_t kRequestHeaderBytes = 64, kRequestUnitBytes = 4;
// The bits of an event's code that name its type (the top one marks an event another client sent).
constexpr std::uint8_t kEventTypeBits = 0x7f;
// Encoded increments waiting for the requestor, besides the one being sent.
constexpr std::size_t kIncrementsAhead = 2;
// A MULTIPLE request names at most so many targets; one naming more is refused.
constexpr std::uint32_t kMaxMultipleTargets = 64;

struct Atoms {
  xcb_atom_t clipboard = XCB_ATOM_NONE;
  xcb_atom_t incr = XCB_ATOM_NONE;
  xcb_atom_t multiple = XCB_ATOM_NONE;
  xcb_atom_t atomPair = XCB_ATOM_NONE;
  xcb_atom_t bmp = XCB_ATOM_NONE;
  xcb_atom_t png = XCB_ATOM_NONE;
};

constexpr std::pair<xcb_atom_t Atoms::*, const char*> kAtomNames[] = {
    {&Atoms::clipboard, "CLIPBOARD"}, {&Atoms::incr, "INCR"},   {&Atoms::multiple, "MULTIPLE"},
    {&Atoms::atomPair, "ATOM_PAIR"},  {&Atoms::bmp, kBmpMimeType}, {&Atoms::png, kPngMimeType},
};

Atoms InternAtoms(xcb_connection_t* c) {
  xcb_intern_atom_cookie_t cookies[std::size(kAtomNames)];
  for (std::size_t i = 0; i < std::size(kAtomNames); ++i)
    cookies[i] = xcb_intern_atom(c, 0, std::uint16_t(std::strlen(kAtomNames[i].second)), kAtomNames[i].second);
  Atoms atoms;
  for (std::size_t i = 0; i < std::size(kAtomNames); ++i) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
    atoms.*kAtomNames[i].first = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
  }
  return atoms;
}

// The (target, property) pairs a MULTIPLE request names, from the
// requestor's property; none where it cannot be read or names too many.
std::vector<xcb_atom_t> RequestedPairs(xcb_connection_t* c, const xcb_selection_request_event_t& request, const Atoms& atoms) {
  std::vector<xcb_atom_t> pairs;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, request.requestor, request.property, atoms.atomPair, 0, kMaxMultipleTargets * 2 + 1), nullptr);
  if (reply != nullptr && reply->format == 32 && reply->bytes_after == 0) {
    const auto* named = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    const int n = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
    if (n <= int(kMaxMultipleTargets) * 2) pairs.assign(named, named + n - n % 2);
  }
  std::free(reply);
  return pairs;
}

// One picture on its way to one property of the requestor, in the format of
// its target: the encoder runs on a thread of its own, ahead of the
// requestor by a few increments, on a copy of the bitmap that shares its
// pixels until the stream ends.
class Stream {
 public:
  // Starts the encoder; throws std::system_error when no thread can be had.
  Stream(xcb_atom_t target, xcb_atom_t property, bool bmp, const TBitmap& bitmap, std::size_t increment)
      : target(target), property(property), pipe(increment, kIncrementsAhead) {
    encoder_ = std::thread([this, bmp, picture = bitmap]() mutable {
      try {
        PastePipeSink sink(pipe);
        if (bmp) {
          WriteBmp24(picture, sink);
        } else {
          EncodePng(picture, sink);
        }
        sink.Finish();
        pipe.EncodingEnded(true);
      } catch (...) {  // the sender gave up, or the encoding failed (memory)
        pipe.EncodingEnded(false);
      }
      picture = TBitmap();  // the pixels go as soon as the encoding is done
    });
  }
  ~Stream() {
    pipe.GiveUp();
    encoder_.join();
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  const xcb_atom_t target, property;
  PastePipe pipe;
  std::optional<PastePipe::Piece> next;  // what goes out when the requestor next deletes the property
  bool ended = false;

 private:
  std::thread encoder_;
};

// One paste: the answer to one selection request, for one target or for
// the image targets of a MULTIPLE request, each by the incremental protocol,
// on a connection of its own and a thread of its own. Everything it holds,
// the picture and the connection, goes when it ends; `ended` is then called
// from its thread.
class Transfer {
 public:
  Transfer(xcb_connection_t* connection, const xcb_selection_request_event_t& request, const Atoms& atoms,
           const TBitmap& bitmap, int stopFd, std::function<void()> ended)
      : c_(connection), request_(request), atoms_(atoms), bitmap_(bitmap), bmpBytes_(Bmp24FileBytes(bitmap)),
        stopFd_(stopFd), ended_(std::move(ended)) {
    // An obsolete requestor names no property: the target is used.
    if (request_.property == XCB_ATOM_NONE) request_.property = request_.target;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {  // no thread to be had: the paste is left to Qt
      xcb_disconnect(c_);
      throw;
    }
  }
  ~Transfer() { thread_.join(); }
  bool Done() const { return done_.load(); }

 private:
  void Run() {
    const std::size_t largest = std::size_t(xcb_get_maximum_request_length(c_)) * kRequestUnitBytes;
    increment_ = std::min(kMaxIncrement, largest - kRequestHeaderBytes);
    {
      std::vector<std::unique_ptr<Stream>> streams;
      const bool multiple = request_.target == atoms_.multiple;
      std::vector<xcb_atom_t> pairs = multiple ? RequestedPairs(c_, request_, atoms_) : std::vector<xcb_atom_t>{request_.target, request_.property};
      for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        auto stream = Start(pairs[i], pairs[i + 1]);
        if (stream == nullptr) pairs[i + 1] = XCB_ATOM_NONE;  // refused
        if (stream != nullptr) streams.push_back(std::move(stream));
      }
      bitmap_ = TBitmap();  // the streams hold the picture while they need it
      Answer(streams, multiple, pairs);
      Serve(streams);
    }  // the streams' encoders are joined, their pictures gone
    // A round trip before closing: the server may drop requests still
    // unread from a connection that goes away, the last increment with them.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    xcb_disconnect(c_);
    done_ = true;
    ended_();
  }

  // A stream of the picture for one target, its first increment ready;
  // null for a target not served here, or a picture that cannot be encoded.
  std::unique_ptr<Stream> Start(xcb_atom_t target, xcb_atom_t property) {
    if ((target != atoms_.bmp && target != atoms_.png) || property == XCB_ATOM_NONE) return nullptr;
    std::unique_ptr<Stream> stream;
    try {
      stream = std::make_unique<Stream>(target, property, target == atoms_.bmp, bitmap_, increment_);
    } catch (...) {
      return nullptr;
    }
    // The answer waits for the first increment: a picture that cannot be
    // encoded is refused, not sent short.
    stream->next = stream->pipe.Take();
    return stream->next ? std::move(stream) : nullptr;
  }

  // Starts every stream by the incremental protocol and tells the requestor.
  void Answer(const std::vector<std::unique_ptr<Stream>>& streams, bool multiple, const std::vector<xcb_atom_t>& pairs) {
    // Watched before the properties change, so that no deletion can be missed.
    const std::uint32_t watch = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (!streams.empty()) xcb_change_window_attributes(c_, request_.requestor, XCB_CW_EVENT_MASK, &watch);
    for (const auto& s : streams) {
      // A lower bound of the size: the BMP's is known, a PNG's is not.
      const std::uint32_t atLeast = s->target == atoms_.bmp ? std::uint32_t(std::min<std::uint64_t>(bmpBytes_, UINT32_MAX))
                                                            : std::uint32_t(s->next->size);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request_.requestor, s->property, atoms_.incr, 32, 1, &atLeast);
    }
    if (multiple && !pairs.empty())  // each pair refused here names no property
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request_.requestor, request_.property, atoms_.atomPair, 32,
                          std::uint32_t(pairs.size()), pairs.data());
    const bool answered = multiple ? !pairs.empty() : !streams.empty();
    Notify(answered ? request_.property : xcb_atom_t(XCB_ATOM_NONE));
    xcb_flush(c_);
  }

  // Hands over each stream's increments as the requestor deletes its property.
  void Serve(std::vector<std::unique_ptr<Stream>>& streams) {
    auto live = [&] { return std::any_of(streams.begin(), streams.end(), [](const auto& s) { return !s->ended; }); };
    while (live()) {
      Stream* s = NextDeleted(streams);
      if (s == nullptr) break;
      if (!s->next) {
        // The end: an empty increment, unless the encoding failed on the
        // way; then the requestor's wait runs out rather than taking a part.
        if (s->pipe.EncodedWhole())
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request_.requestor, s->property, s->target, 8, 0, nullptr);
        s->ended = true;
        continue;
      }
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request_.requestor, s->property, s->target, 8,
                          std::uint32_t(s->next->size), s->next->data);
      xcb_flush(c_);  // written out: the bytes may go back to the encoder
      s->pipe.Sent(std::move(*s->next));
      s->next = s->pipe.Take();
    }
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(c_, request_.requestor, XCB_CW_EVENT_MASK, &none);
    xcb_flush(c_);
  }

  void Notify(xcb_atom_t property) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request_.time;
    notify.requestor = request_.requestor;
    notify.selection = request_.selection;
    notify.target = request_.target;
    notify.property = property;
    xcb_send_event(c_, 0, request_.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  }

  // The stream whose property the requestor deleted next, asking for its
  // next increment. Null when it went away, an X error came, the connection
  // broke, it stalled, or the program ends.
  Stream* NextDeleted(const std::vector<std::unique_ptr<Stream>>& streams) {
    const auto deadline = std::chrono::steady_clock::now() + kStallTimeout;
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        const std::uint8_t type = event->response_type & kEventTypeBits;
        bool gone = type == 0;  // 0: an error, such as the requestor's window gone
        Stream* deleted = nullptr;
        if (type == XCB_PROPERTY_NOTIFY) {
          const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
          if (notify->window == request_.requestor && notify->state == XCB_PROPERTY_DELETE)
            for (const auto& s : streams)
              if (s->property == notify->atom && !s->ended) deleted = s.get();
        } else if (type == XCB_DESTROY_NOTIFY) {
          gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == request_.requestor;
        }
        std::free(event);
        if (gone) return nullptr;
        if (deleted != nullptr) return deleted;
      }
      if (xcb_connection_has_error(c_)) return nullptr;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return nullptr;
      pollfd fds[] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, int(left)) < 0 && errno != EINTR) return nullptr;
      if (fds[1].revents != 0) return nullptr;
    }
  }

  xcb_connection_t* const c_;
  xcb_selection_request_event_t request_;
  const Atoms atoms_;
  TBitmap bitmap_;  // shares the clipboard's pixels until the streams have theirs
  const std::uint64_t bmpBytes_;
  const int stopFd_;
  const std::function<void()> ended_;
  std::size_t increment_ = kMaxIncrement;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Takes the selection requests it serves out of Qt's event stream.
class LargePasteServer final : public QAbstractNativeEventFilter {
 public:
  LargePasteServer(xcb_connection_t* qtConnection, std::string display)
      : qtConnection_(qtConnection), atoms_(InternAtoms(qtConnection)), display_(std::move(display)),
        stopFd_(::eventfd(0, EFD_CLOEXEC)) {}
  ~LargePasteServer() override {
    const std::uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) < 0) {
    }
    transfers_.clear();  // joined before the reaper goes, so that none posts to it meanwhile
    reaper_.reset();
    ::close(stopFd_);
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & kEventTypeBits) != XCB_SELECTION_REQUEST) return false;
    // Nothing may be thrown into the event loop: what cannot be taken is Qt's.
    try {
      return Take(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
    } catch (...) {
      return false;
    }
  }

 private:
  bool Take(const xcb_selection_request_event_t& request) {
    if (request.selection != atoms_.clipboard || stopFd_ < 0) return false;
    const bool multiple = request.target == atoms_.multiple;
    if (request.target != atoms_.bmp && request.target != atoms_.png && !multiple) return false;
    if (multiple && request.property == XCB_ATOM_NONE) return false;
    // A MULTIPLE request that names no picture's format is Qt's; one that does
    // is served here whole, its other targets refused.
    if (multiple) {
      const auto pairs = RequestedPairs(qtConnection_, request, atoms_);
      bool image = false;
      for (std::size_t i = 0; i < pairs.size(); i += 2) image |= pairs[i] == atoms_.bmp || pairs[i] == atoms_.png;
      if (!image) return false;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard()) return false;
    const auto* data = dynamic_cast<const BitmapMimeData*>(clipboard->mimeData());
    if (data == nullptr) return false;
    const TBitmap& bitmap = data->Bitmap();
    if (Bmp24FileBytes(bitmap) < kLargePasteBytes) return false;
    Reap();
    if (transfers_.size() >= kMaxTransfers) return false;
    xcb_connection_t* connection = xcb_connect(display_.empty() ? nullptr : display_.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      return false;
    }
    QObject* reaper = reaper_.get();
    transfers_.push_back(std::make_unique<Transfer>(connection, request, atoms_, bitmap, stopFd_, [this, reaper] {
      QMetaObject::invokeMethod(reaper, [this] { Reap(); }, Qt::QueuedConnection);
    }));
    return true;
  }

  // Joins the transfers that have ended.
  void Reap() {
    transfers_.remove_if([](const std::unique_ptr<Transfer>& t) { return t->Done(); });
  }

  xcb_connection_t* const qtConnection_;
  const Atoms atoms_;
  const std::string display_;
  const int stopFd_;
  std::unique_ptr<QObject> reaper_ = std::make_unique<QObject>();  // where an ended transfer asks to be joined
  std::list<std::unique_ptr<Transfer>> transfers_;
};

LargePasteServer* server = nullptr;

}  // namespace

void ServeLargePastesOnX11() {
  if (server != nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  // The same display as Qt's, also when it was given by -display.
  server = new LargePasteServer(x11->connection(), x11->display() != nullptr ? XDisplayString(x11->display()) : "");
  qGuiApp->installNativeEventFilter(server);
  // Transfers still running when the application ends are broken off.
  qAddPostRoutine([] {
    qGuiApp->removeNativeEventFilter(server);
    delete server;
    server = nullptr;
  });
}

}  // namespace platform
