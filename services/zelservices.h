// What the layers above the request operations hand the layers below at a
// process's start: the catalogue's tables, the reference checks of report
// distribution, the content layer's text search and the storage layer's
// request and print calls. The server program (programs/zelsockd), the
// client library's local mode and the fuzz instance each call it, so all
// three run the request operations over the same services.
//
// The dispatcher's hooks (KovSERV_SetHooks) are not among them: only a
// server runs the dispatcher.

#ifndef SERVICES_ZELSERVICES_H_
#define SERVICES_ZELSERVICES_H_

// Installs every service above. Each registration only stores pointers, so
// calling it again changes nothing.
void KovSVCS_RegisterLayers();

#endif  // SERVICES_ZELSERVICES_H_
