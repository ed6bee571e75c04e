/*
 * Attaches the test database's connection when available, detaching it on destruction.
 */
#include "base_anexada.h"

BaseAnexada::BaseAnexada()
{
    if (tdb.available())
        db.attach(tdb.connection());
}

BaseAnexada::~BaseAnexada() { db.detach(); }
