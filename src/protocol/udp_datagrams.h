#pragma once
// The one read pass of the viewer's QUdpSocket readers (the SDK client's command, classic-style and reset sockets,
// the classic client's control, log and point sockets, device discovery).
//
// A connected UDP socket receives the ICMP errors of what it sent (a device's port closed for a moment: "port
// unreachable"). The system hands such an error over in place of a datagram: the socket is reported readable,
// and hasPendingDatagrams() then takes the error off and says false. Qt 5 reports a readable socket once
// (readyRead) and not again until a read is made; a pass that only asked hasPendingDatagrams() leaves the socket
// deaf for good. This pass always ends with a read that found nothing, so the socket reports the next datagram.

#include <QHostAddress>
#include <QUdpSocket>

namespace udp_datagrams {

// Reads every datagram the socket holds into `buffer` (`capacity` bytes; a longer datagram is cut to it) and hands
// each to `take(length, sender, sender_port)`, in arrival order, until a read finds nothing more. A read that
// takes a socket error off instead of a datagram goes on with the datagrams behind it.
template <class Take>
void ReadAll(QUdpSocket& socket, char* buffer, qint64 capacity, Take&& take) {
  for (;;) {
    QHostAddress sender;
    quint16 sender_port = 0;
    const qint64 n = socket.readDatagram(buffer, capacity, &sender, &sender_port);
    if (n >= 0) {
      take(n, sender, sender_port);
      continue;
    }
    // Nothing read: the socket is empty, or the read took an error off it and datagrams may still wait.
    if (!socket.hasPendingDatagrams()) return;
  }
}

}  // namespace udp_datagrams
