// A thread that joins when it goes out of scope. Where there are no threads
// (WebAssembly built without them, as the web page's is), starting one fails
// as it does when the system refuses one, and every caller already does the
// work on its own thread then, with the same bytes.
#pragma once

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#include <system_error>
#else
#include <thread>
#endif

namespace tessapint {

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
class HelperThread {
public:
    template <class Work>
    explicit HelperThread(Work &&)
    {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};
#else
using HelperThread = std::jthread;
#endif

} // namespace tessapint
