/*
 * Runs the two Git config commands for the committer identity in order, returning the first failed
 * command's result unchanged.
 */
#include "sync/identity.h"

#include "logging/setup.h"

commandResult setIdentity() {
  commandResult name = setUsername();
  if (name.err) {
    logging::Standard.println({"Error executing setUsername:", name.err});
    return name;
  }
  commandResult email = setEmail();
  if (email.err) {
    logging::Standard.println({"Error executing setEmail:", email.err});
    return email;
  }
  // Both succeeded: neither command's output is passed back.
  return {};
}
