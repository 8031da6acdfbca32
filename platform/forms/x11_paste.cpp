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
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/forms/clipboard.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/file_io.h"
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
// Encoded increments waiting for the requestor, besides the one being sent.
constexpr std::size_t kIncrementsAhead = 2;

struct Atoms {
  xcb_atom_t clipboard = XCB_ATOM_NONE;
  xcb_atom_t incr = XCB_ATOM_NONE;
  xcb_atom_t bmp = XCB_ATOM_NONE;
  xcb_atom_t png = XCB_ATOM_NONE;
  xcb_atom_t qtImage = XCB_ATOM_NONE;
};

Atoms InternAtoms(xcb_connection_t* c) {
  const auto ask = [c](const char* name) { return xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name); };
  const xcb_intern_atom_cookie_t cookies[] = {ask("CLIPBOARD"), ask("INCR"), ask("image/bmp"), ask("image/png"),
                                              ask("application/x-qt-image")};
  xcb_atom_t atoms[std::size(cookies)];
  for (std::size_t i = 0; i < std::size(cookies); ++i) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
    atoms[i] = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
  }
  return {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4]};
}

// The transfer ended before the encoding did: thrown into the encoder to stop it.
struct TransferEnded {};

// Bytes on their way from the encoder's thread to the requestor: increments
// in buffers of the pipe's own, or borrowed from the encoder, whose Write waits
// until they went out. Owned buffers are reused, never more than a few.
class Pipe {
 public:
  struct Piece {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::unique_ptr<std::uint8_t[]> owned;
  };

  explicit Pipe(std::size_t increment) : increment_(increment) {}
  std::size_t Increment() const { return increment_; }

  // The encoder's side; each throws TransferEnded once the sender gave up.
  std::unique_ptr<std::uint8_t[]> Buffer() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || !spare_.empty() || buffers_ < kIncrementsAhead + 1; });
    if (ended_) throw TransferEnded();
    if (spare_.empty()) {
      ++buffers_;
      return std::make_unique_for_overwrite<std::uint8_t[]>(increment_);
    }
    auto buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }
  void Put(Piece piece) {
    std::lock_guard lock(mutex_);
    if (ended_) throw TransferEnded();
    if (!piece.owned) ++borrowed_;
    waiting_.push_back(std::move(piece));
    changed_.notify_all();
  }
  void WaitBorrowedSent() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || borrowed_ == 0; });
    if (ended_) throw TransferEnded();
  }
  void Close(bool whole) {
    std::lock_guard lock(mutex_);
    closed_ = true;
    whole_ = whole;
    changed_.notify_all();
  }

  // The sender's side. The next piece; none at the end, when Whole() tells
  // whether the encoding succeeded.
  std::optional<Piece> Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
    if (waiting_.empty()) return std::nullopt;
    Piece piece = std::move(waiting_.front());
    waiting_.pop_front();
    return piece;
  }
  bool Whole() const {
    std::lock_guard lock(mutex_);
    return whole_;
  }
  void Sent(Piece piece) {
    std::lock_guard lock(mutex_);
    if (piece.owned)
      spare_.push_back(std::move(piece.owned));
    else
      --borrowed_;
    changed_.notify_all();
  }
  void End() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

 private:
  const std::size_t increment_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> waiting_;
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_;
  std::size_t buffers_ = 0;
  std::size_t borrowed_ = 0;
  bool closed_ = false;
  bool whole_ = false;
  bool ended_ = false;
};

// The encoder's output cut into increments: large writes are lent to the
// sender as they stand, small ones gathered in the pipe's buffers.
class PipeSink final : public ByteSink {
 public:
  explicit PipeSink(Pipe& pipe) : pipe_(pipe) {}

  void Write(const void* data, std::size_t n) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::size_t increment = pipe_.Increment();
    while (n > 0) {
      if (fill_ == 0 && n >= increment) {
        pipe_.Put({bytes, increment, nullptr});
        bytes += increment;
        n -= increment;
        continue;
      }
      if (!buffer_) buffer_ = pipe_.Buffer();
      const std::size_t take = std::min(n, increment - fill_);
      std::memcpy(buffer_.get() + fill_, bytes, take);
      fill_ += take;
      bytes += take;
      n -= take;
      if (fill_ == increment) PutBuffer();
    }
    pipe_.WaitBorrowedSent();  // the caller's bytes are lent only until it returns
  }

  void Finish() {
    if (fill_ > 0) PutBuffer();
  }

 private:
  void PutBuffer() {
    const std::uint8_t* data = buffer_.get();
    pipe_.Put({data, fill_, std::move(buffer_)});
    fill_ = 0;
  }

  Pipe& pipe_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t fill_ = 0;
};

// One paste: the answer to one selection request, by the incremental
// protocol, on a connection of its own. The encoder runs on a second thread,
// ahead of the requestor by a few increments.
class Transfer {
 public:
  Transfer(xcb_connection_t* connection, const xcb_selection_request_event_t& request, const Atoms& atoms,
           const TBitmap& bitmap, int stopFd)
      : c_(connection), request_(request), atoms_(atoms), bitmap_(bitmap), stopFd_(stopFd) {
    // An obsolete requestor names no property: the target is used.
    if (request_.property == XCB_ATOM_NONE) request_.property = request_.target;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {  // no thread to be had: the paste is left to Qt
      xcb_disconnect(c_);
      throw;
    }
  }
  ~Transfer() {
    thread_.join();
    xcb_disconnect(c_);
  }
  bool Done() const { return done_.load(); }

 private:
  void Run() {
    const std::size_t largest = std::size_t(xcb_get_maximum_request_length(c_)) * 4;
    pipe_ = std::make_unique<Pipe>(std::min(kMaxIncrement, largest - 64));  // room for the request's own header
    std::thread encoder([this] { Encode(); });
    Serve();
    pipe_->End();
    encoder.join();
    done_ = true;
  }

  void Encode() {
    try {
      PipeSink sink(*pipe_);
      if (request_.target == atoms_.bmp)
        WriteBmp24(bitmap_, sink);
      else
        EncodePng(bitmap_, sink);
      sink.Finish();
      pipe_->Close(true);
    } catch (...) {  // the transfer ended, or the encoding failed (memory)
      pipe_->Close(false);
    }
  }

  void Serve() {
    // The answer waits for the first increment: a picture that cannot be
    // encoded is refused, not sent short.
    std::optional<Pipe::Piece> piece = pipe_->Take();
    if (!piece) {
      Notify(XCB_ATOM_NONE);
      xcb_flush(c_);
      return;
    }
    // Watched before the property changes, so that its deletion cannot be missed.
    const std::uint32_t watch = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, request_.requestor, XCB_CW_EVENT_MASK, &watch);
    // A lower bound of the size: the BMP's is known, a PNG's is not.
    const std::uint32_t atLeast = request_.target == atoms_.bmp
                                      ? std::uint32_t(std::min<std::uint64_t>(Bmp24FileBytes(bitmap_), UINT32_MAX))
                                      : std::uint32_t(piece->size);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request_.requestor, request_.property, atoms_.incr, 32, 1,
                        &atLeast);
    Notify(request_.property);
    xcb_flush(c_);
    for (;;) {
      if (!DeletedByRequestor()) break;
      if (!piece) {
        // The end: an empty increment, unless the encoding failed on the
        // way; then the requestor's wait runs out rather than taking a part.
        if (pipe_->Whole())
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request_.requestor, request_.property, request_.target, 8, 0,
                              nullptr);
        break;
      }
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request_.requestor, request_.property, request_.target, 8,
                          std::uint32_t(piece->size), piece->data);
      xcb_flush(c_);  // written out: the bytes may go back to the encoder
      pipe_->Sent(std::move(*piece));
      piece = pipe_->Take();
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

  // Waits until the requestor deleted the property, asking for the next
  // increment. False when it went away, an X error came, the connection
  // broke, it stalled, or the program ends.
  bool DeletedByRequestor() {
    const auto deadline = std::chrono::steady_clock::now() + kStallTimeout;
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        const std::uint8_t type = event->response_type & 0x7f;
        bool deleted = false, gone = type == 0;  // 0: an error, such as the requestor's window gone
        if (type == XCB_PROPERTY_NOTIFY) {
          const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
          deleted = notify->window == request_.requestor && notify->atom == request_.property &&
                    notify->state == XCB_PROPERTY_DELETE;
        } else if (type == XCB_DESTROY_NOTIFY) {
          gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == request_.requestor;
        }
        std::free(event);
        if (gone) return false;
        if (deleted) return true;
      }
      if (xcb_connection_has_error(c_)) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd fds[] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, int(left)) < 0 && errno != EINTR) return false;
      if (fds[1].revents != 0) return false;
    }
  }

  xcb_connection_t* const c_;
  xcb_selection_request_event_t request_;
  const Atoms atoms_;
  const TBitmap bitmap_;  // shares the clipboard's pixels
  const int stopFd_;
  std::unique_ptr<Pipe> pipe_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Takes the selection requests it serves out of Qt's event stream.
class LargePasteServer final : public QAbstractNativeEventFilter {
 public:
  LargePasteServer(xcb_connection_t* qtConnection, std::string display)
      : atoms_(InternAtoms(qtConnection)), display_(std::move(display)), stopFd_(::eventfd(0, EFD_CLOEXEC)) {}
  ~LargePasteServer() override {
    const std::uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) < 0) {
    }
    transfers_.clear();
    ::close(stopFd_);
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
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
    if (request.target != atoms_.bmp && request.target != atoms_.png && request.target != atoms_.qtImage)
      return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard()) return false;
    const auto* data = dynamic_cast<const BitmapMimeData*>(clipboard->mimeData());
    if (data == nullptr) return false;
    const TBitmap& bitmap = data->Bitmap();
    if (Bmp24FileBytes(bitmap) < kLargePasteBytes)
      return false;
    transfers_.remove_if([](const std::unique_ptr<Transfer>& t) { return t->Done(); });
    if (transfers_.size() >= kMaxTransfers) return false;
    xcb_connection_t* connection = xcb_connect(display_.empty() ? nullptr : display_.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      return false;
    }
    transfers_.push_back(std::make_unique<Transfer>(connection, request, atoms_, bitmap, stopFd_));
    return true;
  }

  const Atoms atoms_;
  const std::string display_;
  const int stopFd_;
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
