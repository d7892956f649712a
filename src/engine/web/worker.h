#pragma once
// The transfer thread: one curl multi handle running every asynchronous transfer. Internal.
#include <memory>

#include "engine/web/transfer.h"

namespace engine::web::detail {

// Starts the thread when it is not running. The transfer's `finished` is set when it ends.
void submit(std::shared_ptr<Transfer> t);
// Makes the thread look at cancel flags now.
void wake();
// Ends every transfer as aborted and joins the thread; a later submit starts it again.
void stop_worker();

}  // namespace engine::web::detail
