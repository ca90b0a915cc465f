/*
 * Closes the function table whenever a derived application object is destroyed.
 */
#include "cef_client.h"

#include "function_table.h"

CCefClient::~CCefClient() { CloseFunctionTable(); }
