// The one exception type whose message the user reads. The raiser has already
// passed the text through ferro::tr; whoever catches it shows the message as is.
#pragma once

#include <stdexcept>
#include <string>

namespace ferro {

class UserFacingError : public std::runtime_error {
public:
    explicit UserFacingError(const std::string& message) : std::runtime_error(message) {}

    std::string message() const { return what(); }
};

}  // namespace ferro
