/*
 * Wraps the SDK's create and free calls; freeing null does nothing.
 */
#include "sdkSession.h"
#include <zovix2Session/izovix2_session.h>

IZovix2Session *launcher_create_session() { return zovix2_create_session(nullptr); }

void launcher_free_session(IZovix2Session *session)
{
  if (session)
    session->free();
}
