// The platform layer behind the logon security facade (zelsec.h): one
// routine per facade operation, with the same arguments and results. This
// platform has no operating-system security service to make contexts with.
#ifndef ZEL_PLATFORM_ZELSECOS_H
#define ZEL_PLATFORM_ZELSECOS_H

#include "platform/zelsec.h"

int KovSECURITY_OSInit(KovSecurityContext** context);
void KovSECURITY_OSTerm(KovSecurityContext* context);
int KovSECURITY_OSClient(KovSecurityContext* context, const unsigned char* peer_token,
                         size_t peer_length, const unsigned char** token, size_t* length,
                         int* complete);
int KovSECURITY_OSServer(KovSecurityContext* context, const unsigned char* peer_token,
                         size_t peer_length, const unsigned char** token, size_t* length,
                         int* complete);

#endif  // ZEL_PLATFORM_ZELSECOS_H
