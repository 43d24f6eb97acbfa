// The web-service session as the launcher holds it: made at start-up, released at shutdown. Its header and the
// downloader's each declare the SDK's string result under one name with their own method names, so the session's
// header is included here alone.
#pragma once

class IZovix2Session;

IZovix2Session *launcher_create_session();
void launcher_free_session(IZovix2Session *session);
