#pragma once

// The one place that includes libssh. Its server header is needed for the
// message accessors that a client also uses (forwarded channels, requests).
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <libssh/callbacks.h>
