#pragma once

namespace vessa::test {

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// Waits until something accepts connections on 127.0.0.1:port; false after `timeoutMs`.
bool waitForPort(int port, int timeoutMs);

}  // namespace vessa::test
