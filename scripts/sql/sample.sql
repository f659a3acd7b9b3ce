-- Sample rows for trying the agent and the simulator by hand:
-- alarms of NE type "SMF", NE id "SZ_01" with sequence numbers 1 to 20,
-- and one account.
--
-- Account "demo", password "demo-pass-1" (a demo value for local use only);
-- the column holds only its bcrypt hash ($2b$, cost 10).

DELETE FROM `alarm` WHERE `ne_type` = 'SMF' AND `ne_id` = 'SZ_01';
DELETE FROM `user` WHERE `account_id` = 'demo';

INSERT INTO `alarm`
  (`alarm_seq`, `alarm_id`, `ne_id`, `alarm_code`, `alarm_title`, `event_time`, `alarm_type`,
   `orig_severity`, `pv_flag`, `ne_name`, `ne_type`, `object_name`, `object_uid`, `object_type`,
   `location_info`, `province`, `alarm_status`, `specific_problem`, `specific_problem_id`,
   `add_info`, `clear_type`, `clear_time`)
VALUES
  (1,  'A-0001', 'SZ_01', 1001, 'Link down',                 '2026-12-01 08:00:01', 'Communication', 'Critical', 'P', 'SMF-SZ-01', 'SMF', 'port-1',  'OBJ-0001', 'Port',  'rack 1, slot 2', 'GD', 1, 'N2 link lost',          'SP-101', 'peer 10.0.0.1',     0, NULL),
  (2,  'A-0002', 'SZ_01', 1002, 'High CPU load',             '2026-12-01 08:05:12', 'Processing',    'Major',    'P', 'SMF-SZ-01', 'SMF', 'board-3', 'OBJ-0002', 'Board', 'rack 1, slot 3', 'GD', 1, 'CPU above 90%',         'SP-102', 'cpu=93',            0, NULL),
  (3,  'A-0003', 'SZ_01', 1003, 'Session table nearly full', '2026-12-01 08:10:00', 'QoS',           'Minor',    'P', 'SMF-SZ-01', 'SMF', 'pdu',     'OBJ-0003', 'Table', 'node',           'GD', 1, 'usage 85%',             'SP-103', NULL,                0, NULL),
  (4,  'A-0004', 'SZ_01', 1004, 'Certificate expires soon',  '2026-12-01 09:00:00', 'Security',      'Warning',  'P', 'SMF-SZ-01', 'SMF', 'tls',     'OBJ-0004', 'Cert',  'node',           'GD', 1, 'expires in 14 days',    'SP-104', 'cn=smf.sz01',       0, NULL),
  (5,  'A-0005', 'SZ_01', 1005, '链路中断',                   '2026-12-01 09:30:45', 'Communication', 'Critical', 'P', 'SMF-SZ-01', 'SMF', 'port-2',  'OBJ-0005', 'Port',  '机架 1, 槽位 4',  'GD', 1, '对端无响应',          'SP-105', '对端 10.0.0.2',     0, NULL),
  (6,  'A-0006', 'SZ_01', 1006, 'Link down',                 '2026-12-01 10:00:00', 'Communication', 'Critical', 'P', 'SMF-SZ-01', 'SMF', 'port-1',  'OBJ-0001', 'Port',  'rack 1, slot 2', 'GD', 0, 'N2 link lost',          'SP-101', 'cleared',           1, '2026-12-01 10:20:00'),
  (7,  'A-0007', 'SZ_01', 1007, NULL,                        '2026-12-01 10:15:30', 'Equipment',     'Major',    'V', 'SMF-SZ-01', 'SMF', 'fan-1',   'OBJ-0007', 'Fan',   'rack 1',         'GD', 1, 'fan speed low',         'SP-107', NULL,                0, NULL),
  (8,  'A-0008', 'SZ_01', 1008, 'Disk usage high',           '2026-12-01 11:00:00', 'Equipment',     'Minor',    'P', 'SMF-SZ-01', 'SMF', 'disk-0',  'OBJ-0008', 'Disk',  'board 1',        'GD', 1, 'usage 80%',             'SP-108', '/var 80%',          0, NULL),
  (9,  'A-0009', 'SZ_01', 1009, 'NTP unsynchronised',        '2026-12-01 11:30:00', 'Environment',   'Warning',  'P', 'SMF-SZ-01', 'SMF', 'ntp',     'OBJ-0009', 'Clock', 'node',           'GD', 1, 'offset 2 s',            'SP-109', NULL,                0, NULL),
  (10, 'A-0010', 'SZ_01', 1010, 'Heartbeat lost',            '2026-12-01 12:00:00', 'Communication', 'Critical', 'P', 'SMF-SZ-01', 'SMF', 'n4',      'OBJ-0010', 'Link',  'UPF peer',       'GD', 1, 'no heartbeat for 30 s', 'SP-110', 'peer upf-1',        0, NULL),
  (11, 'A-0011', 'SZ_01', 1011, 'Memory leak suspected',     '2026-12-01 12:30:00', 'Processing',    'Major',    'P', 'SMF-SZ-01', 'SMF', 'proc-7',  'OBJ-0011', 'Proc',  'board 2',        'GD', 1, 'rss grows',             'SP-111', 'rss=3.1G',          0, NULL),
  (12, 'A-0012', 'SZ_01', 1012, 'Config mismatch',           '2026-12-01 13:00:00', 'Processing',    'Indeterminate', 'P', 'SMF-SZ-01', 'SMF', 'cfg', 'OBJ-0012', 'Config', 'node',         'GD', 1, 'checksum differs',      'SP-112', NULL,                0, NULL),
  (13, 'A-0013', 'SZ_01', 1013, 'Power supply fault',        '2026-12-01 13:45:10', 'Equipment',     'Critical', 'P', 'SMF-SZ-01', 'SMF', 'psu-2',   'OBJ-0013', 'PSU',   'rack 1',         'GD', 1, 'PSU 2 failed',          'SP-113', NULL,                0, NULL),
  (14, 'A-0014', 'SZ_01', 1014, 'Temperature high',          '2026-12-01 14:00:00', 'Environment',   'Major',    'P', 'SMF-SZ-01', 'SMF', 'sensor',  'OBJ-0014', 'Sensor','rack 1',         'GD', 1, '45 C',                  'SP-114', 'inlet',             0, NULL),
  (15, 'A-0015', 'SZ_01', 1015, 'License nearly exhausted',  '2026-12-01 14:30:00', 'Processing',    'Warning',  'P', 'SMF-SZ-01', 'SMF', 'lic',     'OBJ-0015', 'License','node',          'GD', 1, '95% used',              'SP-115', NULL,                0, NULL),
  (16, 'A-0016', 'SZ_01', 1016, 'Packet loss',               '2026-12-01 15:00:00', 'QoS',           'Minor',    'P', 'SMF-SZ-01', 'SMF', 'port-3',  'OBJ-0016', 'Port',  'rack 1, slot 5', 'GD', 1, 'loss 1.5%',             'SP-116', NULL,                0, NULL),
  (17, 'A-0017', 'SZ_01', 1017, 'Link down',                 NULL,                  'Communication', 'Critical', 'P', 'SMF-SZ-01', 'SMF', 'port-4',  'OBJ-0017', 'Port',  'rack 2, slot 1', 'GD', 1, 'N4 link lost',          'SP-101', NULL,                0, NULL),
  (18, 'A-0018', 'SZ_01', 1018, 'Database slow',             '2026-12-01 16:00:00', 'Processing',    'Major',    'P', 'SMF-SZ-01', 'SMF', 'db',      'OBJ-0018', 'DB',    'node',           'GD', 1, 'latency 300 ms',        'SP-118', NULL,                0, NULL),
  (19, 'A-0019', 'SZ_01', 1019, 'Backup failed',             '2026-12-01 16:30:00', 'Processing',    'Minor',    'P', 'SMF-SZ-01', 'SMF', 'backup',  'OBJ-0019', 'Job',   'node',           'GD', 1, 'target unreachable',    'SP-119', NULL,                0, NULL),
  (20, 'A-0020', 'SZ_01', 1020, 'Fan failure',               '2026-12-01 17:00:00', 'Equipment',     'Critical', 'P', 'SMF-SZ-01', 'SMF', 'fan-2',   'OBJ-0020', 'Fan',   'rack 2',         'GD', 1, 'fan 2 stopped',         'SP-120', NULL,                0, NULL);

INSERT INTO `user`
  (`account_id`, `name`, `real_name`, `status`, `password`, `change_password_flag`, `create_time`, `update_time`)
VALUES
  ('demo', 'demo', 'Demo Account', 'active',
   '$2b$10$52TNYNx9IlLnJjAC.gdzzOUbq3pWkmORTg9KUW1NE9XKYZsAKhm1i', 0,
   '2026-12-01 00:00:00', NULL);
