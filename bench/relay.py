"""A TCP relay on 127.0.0.1 that delays every chunk by a fixed time each way and counts round trips.

Put in front of the sandbox (the client's HTTPS_PROXY points at the relay, the relay at the sandbox),
it turns a fast loopback into a slow network, so that every time the client waits for the other end
shows up as a whole round trip of wall time. It also counts those waits from the traffic itself:

- each connection costs one round trip for the TCP handshake;
- each "client flight" (bytes from the client after bytes from the server, or the first bytes of
  the connection) that the server answers costs one more.

For one exchange through the sandbox's proxy the floor is 4: TCP, the CONNECT, the TLS 1.3
handshake, and the request (the client's TLS Finished travels with it). TLS 1.2, a wait for
"100 Continue" or a second connection each add at least one.

Python API:
    relay = LatencyRelay(upstream_port, one_way_delay=0.05).start()
    relay.proxy_url                    # "http://127.0.0.1:<port>"
    relay.reset(); ...; relay.round_trips()   # counted over the connections since reset()
    relay.stop()

The relay ends by itself `lifetime` seconds after start() (default 300) if nobody stops it.
"""

import heapq
import socket
import threading
import time
from collections.abc import Callable

# (direction, "up" or "down"; when it came, time.monotonic(); how many bytes)
Event = tuple[str, float, int]

CHUNK = 65536


def _quick_ack(sock: socket.socket) -> None:
    # Acknowledge at once, so that the sandbox's unbuffered small writes are never held back waiting
    # for a delayed ACK from the relay: the relay must add its delay and nothing else.
    try:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
    except OSError:
        pass


class _Pipe:
    """One direction of one connection: reads chunks, delivers each `delay` seconds after it came."""

    def __init__(self, source: socket.socket, target: socket.socket, delay: float,
                 record: Callable[[str, float, int], None], direction: str, deadline: float) -> None:
        self.source, self.target, self.delay = source, target, delay
        self.record, self.direction, self.deadline = record, direction, deadline
        self.queue: list[tuple[float, int, bytes]] = []   # (when due, sequence, data), a heap
        self.condition = threading.Condition()
        self.closed = False
        self.sequence = 0

    def read(self) -> None:
        try:
            while time.monotonic() < self.deadline:
                try:
                    data = self.source.recv(CHUNK)
                except socket.timeout:
                    continue
                except OSError:
                    data = b""
                _quick_ack(self.source)
                now = time.monotonic()
                if data:
                    self.record(self.direction, now, len(data))
                with self.condition:
                    self.sequence += 1
                    heapq.heappush(self.queue, (now + self.delay, self.sequence, data))
                    self.condition.notify()
                if not data:
                    return
        finally:
            with self.condition:
                self.closed = True
                self.condition.notify()

    def write(self) -> None:
        try:
            while True:
                with self.condition:
                    while not self.queue:
                        if self.closed or time.monotonic() >= self.deadline:
                            return
                        self.condition.wait(0.1)
                    due, _, data = self.queue[0]
                    wait = due - time.monotonic()
                    if wait > 0:
                        self.condition.wait(wait)
                        continue
                    heapq.heappop(self.queue)
                if not data:
                    try:
                        self.target.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    return
                try:
                    self.target.sendall(data)
                except OSError:
                    return
        finally:
            with self.condition:
                self.closed = True


class LatencyRelay:
    def __init__(self, upstream_port: int, one_way_delay: float = 0.05, lifetime: float = 300.0) -> None:
        self.upstream = ("127.0.0.1", upstream_port)
        self.delay = one_way_delay
        self.lifetime = lifetime
        self._lock = threading.Lock()
        self._connections: list[list[Event]] = []
        self._listener: socket.socket | None = None
        self._stopping = threading.Event()
        self._threads: list[threading.Thread] = []
        self._deadline = 0.0

    @property
    def port(self) -> int:
        assert self._listener is not None, "the relay is not started"
        port: int = self._listener.getsockname()[1]
        return port

    @property
    def proxy_url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def start(self) -> "LatencyRelay":
        self._deadline = time.monotonic() + self.lifetime
        listener = self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listener.settimeout(0.1)
        thread = threading.Thread(target=self._accept, args=(listener,), daemon=True)
        thread.start()
        self._threads.append(thread)
        return self

    def stop(self) -> None:
        self._stopping.set()
        for thread in self._threads:
            thread.join(timeout=5)
        if self._listener is not None:
            self._listener.close()

    def reset(self) -> None:
        with self._lock:
            self._connections = []

    def _accept(self, listener: socket.socket) -> None:
        while not self._stopping.is_set() and time.monotonic() < self._deadline:
            try:
                client, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            # The handshake with the client took one delayed round trip on a real network.
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client: socket.socket) -> None:
        events: list[Event] = []
        with self._lock:
            self._connections.append(events)
        time.sleep(2 * self.delay)      # the TCP handshake's round trip
        try:
            upstream = socket.create_connection(self.upstream, timeout=10)
        except OSError:
            client.close()
            return
        deadline = min(self._deadline, time.monotonic() + 60)
        for sock in (client, upstream):
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.settimeout(0.1)

        def record(direction: str, when: float, count: int) -> None:
            with self._lock:
                events.append((direction, when, count))

        pipes = [_Pipe(client, upstream, self.delay, record, "up", deadline),
                 _Pipe(upstream, client, self.delay, record, "down", deadline)]
        threads = [threading.Thread(target=work, daemon=True) for pipe in pipes for work in (pipe.read, pipe.write)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=max(0.0, deadline - time.monotonic()) + 1)
        for sock in (client, upstream):
            try:
                sock.close()
            except OSError:
                pass

    def round_trips(self) -> int:
        """Round trips of the connections since reset(): one for each TCP handshake, one for each
        client flight that the server answered."""
        with self._lock:
            connections = [list(events) for events in self._connections]
        total = 0
        for events in connections:
            total += 1
            flights: list[str] = []
            for direction, _, _ in events:
                if not flights or flights[-1] != direction:
                    flights.append(direction)
            total += sum(1 for i, d in enumerate(flights[:-1]) if d == "up" and flights[i + 1] == "down")
        return total

    def connections(self) -> int:
        with self._lock:
            return len(self._connections)
