#pragma once
// Waits of the pipeline tests on their fake sources' pulls.

#include "pipeline_fakes.h"
#include "support/wait_until.h"

namespace pipeline_fakes {

// Waits until the proxy was pulled once more: a pull that began after the call (the recording clock it reads
// comes after it touched the proxy).
inline bool WaitPulled(FakeLidarProxy* proxy) {
  const int pulls = proxy->Pulls();
  return test_support::WaitUntil([proxy, pulls] { return proxy->Pulls() > pulls; });
}

// Waits until the proxy's bytes went through a pull and that pull's decode has ended (the compute thread came
// back for the next pull).
inline bool WaitProcessed(FakeLidarProxy* proxy) {
  if (!test_support::WaitUntil([proxy] { return proxy->Pending() == 0; })) return false;
  return WaitPulled(proxy);
}

}  // namespace pipeline_fakes
