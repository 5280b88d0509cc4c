// The optional bearer token: read from its file, compared in constant time. No Qt.
#pragma once

#include <string>
#include <string_view>

namespace orv::serve {

// Whether `given` equals `expected`, in a time that depends on their lengths only.
bool TokensEqual(std::string_view given, std::string_view expected);

// Whether an Authorization header's value carries `expected` as its bearer token.
bool AuthorizationCarries(std::string_view header, std::string_view expected);

// The token of --token-file: its first line without surrounding blanks. Raises EJobError
// naming the option for a file that cannot be read, that others than its owner may read or
// write, or whose token is empty.
std::string ReadTokenFile(const std::string& fileName);

}  // namespace orv::serve
