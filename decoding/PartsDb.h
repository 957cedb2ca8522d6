#pragma once
// The pending-parts database ("Parts.db" and the "Parts" folder) as the
// maintenance commands reach it. Until the pending-parts work arrives there is
// no database: both operations succeed without touching a file.
class PartsDb
{
public:
    // Compacts "Parts.db"; 1 on success.
    static int Rebuild();
    // Closes the database, deletes "Parts.db" and the "Parts" folder and
    // creates them anew; 1 on success.
    static int DeleteAll();
};
