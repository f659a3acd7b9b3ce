#pragma once
#include "support/fake_conn.h"

namespace apitest {
using Conn = testsupport::FakeConn;
using testsupport::Serve;
}  // namespace apitest
