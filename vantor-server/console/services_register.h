#pragma once
// The registration of the suite's programs as services of the host.

// Hands the server and the suite's four other processes (web service,
// FastCGI process, task runner, cloud connector), each under its fixed
// service name and with its program in this program's folder, to the
// platform's service install step, in that order; each is logged at info
// with that step's result. The platform registers nothing on this host.
void VANTOR_ServicesRegister();
