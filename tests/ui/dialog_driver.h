#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// Answers the modal windows a command opens, in order, as a user would: from
// a timer inside the modal loop it finds the active modal window, looks at it
// and closes it. A window nobody expected is recorded and closed, so that a
// test fails instead of hanging.
class DialogDriver {
 public:
  using Answer = std::function<void(QWidget*)>;

  struct Seen {
    std::string kind;   // "file", "message" or another class name
    std::string title;
    std::string text;   // a message's text, or a file dialog's preset name
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool plainText = false;  // a message box shows its text as it stands
  };

  DialogDriver(const DialogDriver&) = delete;
  DialogDriver& operator=(const DialogDriver&) = delete;
  DialogDriver() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  }

  DialogDriver& Then(Answer answer) {
    answers_.push_back(std::move(answer));
    return *this;
  }

  // Runs the command while answering; what was seen is in Seen().
  void Run(const std::function<void()>& command) {
    timer_.start();
    command();
    timer_.stop();
  }

  const std::vector<Seen>& Log() const { return log_; }
  std::size_t Unanswered() const { return answers_.size(); }
  int Unexpected() const { return unexpected_; }

  // Typical answers.
  static Answer Open(const std::string& path) {
    return [path](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (dialog == nullptr) return w->close(), void();
      dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
      static_cast<QDialog*>(dialog)->accept();  // as the Open button does
    };
  }
  // Types into the name field and presses Return, as a user does; the dialog may stay open.
  static Answer Type(const std::string& text) {
    return [text](QWidget* w) {
      auto* edit = w->findChild<QLineEdit*>("fileNameEdit");
      if (edit == nullptr) return w->close(), void();
      edit->setText(QString::fromStdString(text));
      QTest::keyClick(edit, Qt::Key_Return);
    };
  }
  static Answer Cancel() {
    return [](QWidget* w) {
      if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
    };
  }
  static Answer Ok() {
    return [](QWidget* w) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) box->button(QMessageBox::Ok)->click();
    };
  }
  static Answer Button(QMessageBox::StandardButton which) {
    return [which](QWidget* w) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) box->button(which)->click();
    };
  }

 private:
  void Poll() {
    QWidget* w = QApplication::activeModalWidget();
    // A window is answered again only after another one was answered on top
    // of it, only while answers remain, and only when it is still on top at
    // the next tick: one that was answered may still be closing when the
    // timer fires, also in the loop of the window on top as that one closes.
    if (w == nullptr || w == last_ || !w->isVisible()) return;
    if (w->property("answered").toBool()) {
      if (answers_.empty()) return;
      if (candidate_ != w) {
        candidate_ = w;
        return;
      }
    }
    candidate_ = nullptr;
    w->setProperty("answered", true);
    last_ = w;
    Seen seen;
    seen.title = w->windowTitle().toStdString();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      seen.kind = "message";
      seen.text = box->text().toStdString();
      seen.icon = box->icon();
      seen.plainText = box->textFormat() == Qt::PlainText;
    } else if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
      seen.kind = "file";
      seen.text = dialog->findChild<QLineEdit*>("fileNameEdit")->text().toStdString();
    } else {
      seen.kind = w->metaObject()->className();
    }
    log_.push_back(seen);
    if (answers_.empty()) {
      ++unexpected_;
      if (auto* d = qobject_cast<QDialog*>(w)) QMetaObject::invokeMethod(d, &QDialog::reject, Qt::QueuedConnection);
      return;
    }
    // Answered from the event loop, not inside this timer's slot: the timer
    // must go on firing in whatever modal loop the answer itself opens.
    QMetaObject::invokeMethod(
        w, [w, answer = std::move(answers_.front())] { answer(w); }, Qt::QueuedConnection);
    answers_.pop_front();
  }

  QTimer timer_;
  QPointer<QWidget> last_;
  QPointer<QWidget> candidate_;  // an answered window back on top, answered again at the next tick
  std::deque<Answer> answers_;
  std::vector<Seen> log_;
  int unexpected_ = 0;
};
