// The exchange policy of a run, read from the environment.
#include "http/policy.h"

namespace http {

ExchangePolicy policyFromEnvironment() {
  ExchangePolicy policy;
  policy.settings = readSettings();
  return policy;
}

}  // namespace http
