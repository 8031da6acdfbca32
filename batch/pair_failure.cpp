/*
 * Rethrows a step's caught exception so that its type picks the wording of the pair's failure.
 */
#include "batch/pair_failure.h"

#include <new>
#include <stdexcept>

#include "platform/exceptions.h"

namespace batch {

std::string MessageOf(std::exception_ptr error) {
  try {
    // `error` must not be null: StepOn passes the exception it is handling.
    std::rethrow_exception(error);
  } catch (const platform::EFileExists& e) {  // appeared since the check before the work
    return e.Message() + kExistsHint;
  } catch (const platform::EStreamError& e) {
    return e.WithReason();
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace batch
