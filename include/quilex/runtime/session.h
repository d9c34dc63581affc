#ifndef QUILEX_RUNTIME_SESSION_H
#define QUILEX_RUNTIME_SESSION_H
/* The one task-runtime session of the process. */
#include <memory>

#include "vqf/vqf.h"

/* The process-wide session, created on first use. */
std::shared_ptr<VQF::ISession>& GetMySession();
/* Names and sets up the session and starts its runtime; false for a null
 * name or when the runtime does not start ("runtime init failed!" on the
 * standard output). */
bool InitSession(const char* name);
/* Stops the session's runtime; the session itself stays. */
int UnInitSession();

#endif
