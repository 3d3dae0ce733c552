#pragma once
// testes: a probe of the default client's database that nothing calls. It
// builds the client's configuration, reads the database's clock once on a
// connection of its own and closes it. Both arguments are ignored; it
// answers 0 whatever the database did.
int testes(int, void*);
