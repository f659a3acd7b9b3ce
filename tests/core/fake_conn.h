#pragma once
#include "support/fake_conn.h"

namespace coretest {
using testsupport::FakeConn;
using testsupport::FakeRequest;
}  // namespace coretest
