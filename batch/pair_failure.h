#pragma once

#include <exception>
#include <string>

// How a pair fails: one type, its message made in one place.
namespace batch {

// Why a pair failed: a message about one of its files; or, under --strict,
// its warnings, which then are its errors.
struct PairFailure {
  std::string file;
  std::string message;
  bool warningsAreErrors = false;
};

// What a pair's message adds where its output exists.
inline constexpr const char* kExistsHint = "; --overwrite replaces it, --skip-existing passes over it";

// The message of what a step threw: the platform's text, with the system's
// reason where it gave one.
std::string MessageOf(std::exception_ptr error);

// Runs one step of a pair on `file`; what it throws becomes a failure about that file.
template <class Step>
decltype(auto) StepOn(const std::string& file, Step step) {
  try {
    return step();
  } catch (const PairFailure&) {
    throw;
  } catch (...) {
    throw PairFailure{file, MessageOf(std::current_exception())};
  }
}

}  // namespace batch
