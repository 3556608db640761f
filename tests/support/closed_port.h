// A loopback TCP port on which nothing listens, for tests of what a client
// does when a service cannot be reached.
#pragma once

namespace halvox::test {

// Bound and closed again at once: nothing listens there for a test's length.
int closed_port();

}  // namespace halvox::test
