import unittest

from manager import board_full, classify_line, find_five, makes_five


def line(x, y, dx, dy, n):
    return [(x + i * dx, y + i * dy) for i in range(n)]


class FiveInARow(unittest.TestCase):
    # (name, width, height, black stones, white stones, winner or None)
    CASES = [
        ('horizontal', 15, 15, line(3, 7, 1, 0, 5), [], 0),
        ('vertical', 15, 15, line(7, 3, 0, 1, 5), [], 0),
        ('diagonal', 15, 15, line(2, 2, 1, 1, 5), [], 0),
        ('anti-diagonal', 15, 15, line(2, 10, 1, -1, 5), [], 0),
        ('white five', 15, 15, line(0, 0, 1, 1, 2), line(9, 4, 0, 1, 5), 1),
        ('four', 15, 15, line(3, 7, 1, 0, 4), [], None),
        ('six', 15, 15, line(3, 7, 1, 0, 6), [], None),
        ('seven diagonal', 15, 15, line(1, 1, 1, 1, 7), [], None),
        ('four, gap, one', 15, 15, line(3, 7, 1, 0, 4) + [(8, 7)], [], None),
        ('five cut by the other colour', 15, 15, line(3, 7, 1, 0, 2) + line(6, 7, 1, 0, 3),
         [(5, 7)], None),
        ('left edge column', 15, 15, line(0, 10, 0, 1, 5), [], 0),
        ('bottom right corner row', 15, 15, line(10, 14, 1, 0, 5), [], 0),
        ('corner to corner of 5x5', 5, 5, line(0, 4, 1, -1, 5), [], 0),
        ('whole side of 5x5', 5, 5, line(4, 0, 0, 1, 5), [], 0),
        # A flat board of stride w would join the end of one row to the start of the next.
        ('no wrap between rows', 7, 5, [(5, 1), (6, 1), (0, 2), (1, 2), (2, 2)], [], None),
        ('rectangular anti-diagonal', 7, 5, line(2, 4, 1, -1, 5), [], 0),
        ('rectangular long row', 20, 6, line(15, 5, 1, 0, 5), [], 0),
        ('six on a 6 wide board', 6, 6, line(0, 3, 1, 0, 6), [], None),
    ]

    def test_cases(self):
        for name, w, h, black, white, winner in self.CASES:
            with self.subTest(name):
                board = {s: 0 for s in black}
                board.update({s: 1 for s in white})
                self.assertEqual(find_five(board, w, h), winner)

    def test_every_stone_of_a_five_sees_it_and_a_sixth_cancels_it(self):
        for dx, dy in ((1, 0), (0, 1), (1, 1), (1, -1)):
            with self.subTest(direction=(dx, dy)):
                stones = line(5, 7, dx, dy, 5)
                board = {s: 0 for s in stones}
                self.assertTrue(all(makes_five(board, 15, 15, x, y) for x, y in stones))
                # the sixth stone at either end
                for extra in ((5 - dx, 7 - dy), (5 + 5 * dx, 7 + 5 * dy)):
                    six = dict(board)
                    six[extra] = 0
                    self.assertFalse(any(makes_five(six, 15, 15, x, y) for x, y in six))

    def test_five_in_one_direction_wins_beside_six_in_another(self):
        board = {s: 0 for s in line(2, 7, 1, 0, 6) + line(4, 3, 0, 1, 4)}
        self.assertTrue(makes_five(board, 15, 15, 4, 7))
        self.assertEqual(find_five(board, 15, 15), 0)

    def test_full_board(self):
        board = {(x, y): (x + y // 2) % 2 for x in range(5) for y in range(5)}
        self.assertTrue(board_full(board, 5, 5))
        self.assertIsNone(find_five(board, 5, 5))
        del board[(2, 2)]
        self.assertFalse(board_full(board, 5, 5))


class ProtocolLines(unittest.TestCase):
    def test_kinds(self):
        for text, kind in [('7,9', 'move'), ('-1,3', 'move'), ('OK', 'ok'), ('SWAP', 'swap'),
                           ('7,7 8,8', 'moves'), ('7,7 8,8 9,9', 'moves'),
                           ('ERROR bad coordinates', 'info'), ('MESSAGE x', 'info'),
                           ('DEBUG x', 'info'), ('FORBID 0707.', 'info'), ('UNKNOWN ', 'info'),
                           ('name="Quoril", version="1"', 'about'),
                           ('7,7,1', 'movelike'), (' 7,7', 'movelike'), ('7, 7', 'movelike'),
                           ('', 'garbage'), ('ok', 'garbage'), ('MESSAGE', 'garbage'),
                           ('UNKNOWN', 'garbage'), ('info pondering 1', 'garbage'),
                           ('Position: 1/39', 'garbage')]:
            with self.subTest(text=text):
                self.assertEqual(classify_line(text), kind)


if __name__ == '__main__':
    unittest.main()
