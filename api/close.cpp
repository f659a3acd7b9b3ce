/*
 * Ends a connection on a close request by stopping it, with no reply.
 */
#include "api/close.h"

namespace api {

void CloseApi::Handle(vorl::IRequest& request) { request.GetConnection()->Stop(); }

}  // namespace api
