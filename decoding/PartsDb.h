#pragma once
// The pending-parts database ("Parts.db" and the "Parts" folder): single parts
// of multipart binaries wait here until their set is complete. Until the
// pending-parts work arrives there is no database: maintenance succeeds without
// touching a file, and a part handed over goes to the installed sink or is
// released.
class Message;

class PartsDb
{
public:
    // Compacts "Parts.db"; 1 on success.
    static int Rebuild();
    // Closes the database, deletes "Parts.db" and the "Parts" folder and
    // creates them anew; 1 on success.
    static int DeleteAll();
    // Takes part n of count of fileName. The database owns part from the call on
    // and always releases it. 1 when the part was kept.
    static int AddPart(Message* part, const char* fileName, int count, int n, const char* from, const char* subject);
    // 1 when part n of count of fileName is already held. Without a database
    // no part is held.
    static int GetPartsOfFile(const char* fileName, int n, int count);
};

// Test seam: receives the parts AddPart is given (and must release them); null
// restores releasing at once.
using PartsSink = int (*)(Message* part, const char* fileName, int count, int n, const char* from, const char* subject);
void SetPartsSink(PartsSink sink);

// Test seam: answers GetPartsOfFile; null restores "not held".
using PartsQuery = int (*)(const char* fileName, int n, int count);
void SetPartsQuery(PartsQuery query);
